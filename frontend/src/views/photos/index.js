// The photos view: the library's photos, or a search's, in the photos grid under the side
// panel, search boxes, filters and selection bar. Its parts live beside this file; here it is
// loaded, shown, wired and kept in step with the backend's events and the language.
import { onLanguageChange } from "../../../i18n.js";
import { command } from "../../bridge.js";
import { num, reactTo } from "../../events.js";
import {
  el,
  GRID_VIEWS,
  isVisible,
  onViewSwitch,
  switchView,
  visibleView,
  VIEWS,
} from "../../frame.js";
import {
  applyFilters,
  folderScope,
  forgetLenses,
  inFolderScope,
  installFilterPanels,
  renderFilterDots,
} from "../../grid/filters.js";
import {
  allPhotos,
  cardsRemain,
  defineGridView,
  fillGridIfNeeded,
  GRID_RECORDS,
  gridViewsSwitched,
  onGridScroll,
  redrawCurrentGrid,
  renderPhotos,
  setAllPhotos,
} from "../../grid/grid.js";
import {
  installSelectAllKey,
  installSelectionMode,
  renderSelectButtons,
  updateSelectionBar,
} from "../../grid/selection.js";
import { nextFrame } from "../../page.js";
import { installBatch, renderSelectionDots } from "./batch.js";
import { installCardActions } from "./cardactions.js";
import { installPreview } from "./preview.js";
import { clearSearch, installSearch, photoSearchActive, runSearch } from "./search.js";
import { installSidePanel, markTreeDirty, tagNamesChanged } from "./sidepanel.js";

// Loads the photos grid (in the background when another grid is the current one). The folder
// scope of the tree panel wins over `folderId`.
export async function loadPhotos(folderId = null, opts = {}) {
  // The grid never drops a search the boxes still show: a plain reload runs that search again.
  if (folderId === null && photoSearchActive()) return runSearch();
  const scopeId = folderScope ? folderScope.rootId : folderId;
  let photos;
  try {
    photos = await command.getPhotos(scopeId ?? null);
  } catch (error) {
    console.error("get_photos:", error);
    return;
  }
  setAllPhotos(inFolderScope(photos));
  renderPhotos(applyFilters(allPhotos), opts, GRID_RECORDS.photos);
  nextFrame(fillGridIfNeeded);
}

// The first layout may come late: fill the photos grid again shortly after start, and watch it
// for about 6 s until its list is rendered whole or covers the view.
const FILL_RETRY_DELAYS_MS = [300, 1500];
const FILL_WATCH_INTERVAL_MS = 500;
const FILL_WATCH_RUNS = 12;

export function startFillFallback() {
  for (const delay of FILL_RETRY_DELAYS_MS) setTimeout(fillGridIfNeeded, delay);
  let runs = 0;
  const watchdog = setInterval(() => {
    const record = GRID_RECORDS.photos;
    const view = record.scroller;
    const whole = record.photos.length > 0 && !cardsRemain(record);
    if (whole || view.scrollHeight > view.clientHeight) {
      clearInterval(watchdog);
      return;
    }
    fillGridIfNeeded();
    runs += 1;
    if (runs === FILL_WATCH_RUNS) clearInterval(watchdog);
  }, FILL_WATCH_INTERVAL_MS);
}

export function showPhotosView() {
  switchView("photos");
  if (!photoSearchActive()) loadPhotos();
}

// The photos of one library folder replace any search, whose text would no longer describe the
// grid, until the next plain reload.
function showFolder(folderId) {
  clearSearch();
  loadPhotos(folderId, { scrollTop: 0 });
}

export function installPhotos() {
  defineGridView("photos", {
    load: () => loadPhotos(),
    refilter: () => renderPhotos(applyFilters(allPhotos), {}, GRID_RECORDS.photos),
    showFolder,
  });
  // The photos button reloads whichever grid view is shown, or brings the photos back.
  el.navPhotos.addEventListener("click", () => {
    const shown = visibleView();
    if (shown === "photos") {
      if (!photoSearchActive()) loadPhotos();
    } else if (shown === "rejects") {
      GRID_RECORDS.rejects.load();
    } else if (shown === "duplicates") {
      GRID_RECORDS.duplicates.load();
    } else if (!GRID_VIEWS.includes(shown)) {
      switchView("photos");
      loadPhotos();
    }
  });
  el.galleryView.addEventListener("click", showPhotosView);
  installSearch();
  VIEWS.photos.addEventListener("scroll", () => onGridScroll(GRID_RECORDS.photos));
  window.addEventListener("resize", () => nextFrame(fillGridIfNeeded));
  installSidePanel();
  onViewSwitch(gridViewsSwitched);
  installFilterPanels();
  installSelectionMode();
  installBatch();
  installSelectAllKey();
  installCardActions();
  installPreview();
}

export function registerPhotosReactions() {
  // A finished AI queue may have tagged photos: the grid (unless it shows a search) and the
  // quick-tag panel follow.
  reactTo("ai-queue-status", (payload) => {
    if (num(payload.remaining) > 0) return;
    if (isVisible("photos") && !photoSearchActive()) loadPhotos();
    tagNamesChanged();
  });

  // A finished scan: the lens list and the folder tree are stale, and the photos grid reloads
  // before the other views do.
  reactTo("scan-complete", () => {
    forgetLenses();
    markTreeDirty();
    return loadPhotos();
  });

  onLanguageChange(() => {
    renderSelectButtons();
    renderSelectionDots();
    renderFilterDots();
    updateSelectionBar();
    if (isVisible("photos")) redrawCurrentGrid();
  });
}
