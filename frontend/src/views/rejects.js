// The rejects view: the whole library narrowed by the shared filters and the reject conditions
// (blur, under- and overexposure, closed eyes, the reject mark), with its own search and the
// progress of the backend's reject analysis.
import { t } from "../../i18n.js";
import { command } from "../bridge.js";
import { num, reactTo } from "../events.js";
import { el, switchView, VIEWS } from "../frame.js";
import { isMarkedReject } from "../grid/cards.js";
import {
  applyFilters,
  checkItem,
  hasActiveFilters,
  SEARCH_DELAY_MS,
  togglePanelFrom,
} from "../grid/filters.js";
import {
  defineGridView,
  dropCard,
  fillGridIfNeeded,
  GRID_RECORDS,
  onGridScroll,
  renderPhotos,
} from "../grid/grid.js";
import { follow } from "../library.js";
import { $, nextFrame, toggleIn } from "../page.js";

const rejectEl = {
  rejectStatus: $("reject-status"),
  rejectSearchInput: $("reject-search-input"),
  rejectCondButton: $("btn-reject-cond"),
  rejectCondPanel: $("reject-cond-panel"),
  rejectCondItems: $("reject-cond-items"),
  rejectBadge: $("reject-badge"),
  rejectFill: $("reject-fill"),
  rejectCount: $("reject-count"),
};

// The rejects grid: the whole library narrowed by the shared filters and the reject conditions.
const REJECT_CONDS = ["blur", "under", "over", "eyes", "rejected"];
const activeRejectConds = new Set(REJECT_CONDS);
let allRejects = [];

function applyRejectConds(photos) {
  if (activeRejectConds.size === 0) return photos;
  const holds = {
    blur: () => false,
    under: (photo) => photo.underexposed === 1,
    over: (photo) => photo.overexposed === 1,
    eyes: (photo) => photo.eyes_closed === 1,
    rejected: isMarkedReject,
  };
  return photos.filter((photo) => [...activeRejectConds].some((cond) => holds[cond](photo)));
}

function renderRejectStatus(count) {
  rejectEl.rejectStatus.textContent = t("photos.status.count", { count });
}

function renderRejectsList(shown) {
  renderPhotos(shown, {}, GRID_RECORDS.rejects);
  renderRejectStatus(shown.length);
}

// After a change on the rejects view a photo may no longer be a reject.
function dropIfNoLongerReject(photo) {
  if (applyRejectConds([photo]).length > 0) return false;
  dropCard(GRID_RECORDS.rejects, photo);
  renderRejectStatus(applyRejectConds(applyFilters(allRejects)).length);
  return true;
}

// On the rejects grid the reject conditions narrow only when some of them are unchecked: all of
// them checked is the view itself, not a filter.
function emptyRejectsText() {
  const condsNarrow = activeRejectConds.size > 0 && activeRejectConds.size < REJECT_CONDS.length;
  return t(hasActiveFilters() || condsNarrow ? "photos.filterEmpty" : "rejects.empty");
}

function showRejects(photos) {
  allRejects = photos;
  renderRejectsList(applyRejectConds(applyFilters(allRejects)));
}

async function loadRejects() {
  try {
    showRejects(await command.getPhotos(null));
  } catch (error) {
    console.error("get_photos (rejects):", error);
    return;
  }
  nextFrame(fillGridIfNeeded);
}

let rejectSearchTimer = null;

function scheduleRejectSearch() {
  clearTimeout(rejectSearchTimer);
  rejectSearchTimer = setTimeout(runRejectSearch, SEARCH_DELAY_MS);
}

// The rejects search looks at descriptions only; an empty field brings the whole library back.
async function runRejectSearch() {
  const query = rejectEl.rejectSearchInput.value.trim();
  if (query === "") {
    await loadRejects();
    return;
  }
  let photos;
  try {
    photos = await command.search(query, "semantic");
  } catch (error) {
    console.error("search (rejects):", error);
    renderRejectsList([]);
    rejectEl.rejectStatus.textContent = t("search.semantic.error");
    return;
  }
  showRejects(photos);
}

// The condition button is marked only by changes made in the panel, never at start.
function rejectCondsChanged() {
  rejectEl.rejectCondButton.classList.toggle(
    "searchbar__filter--active",
    activeRejectConds.size > 0,
  );
  renderRejectConds();
  loadRejects();
}

function renderRejectConds() {
  rejectEl.rejectCondItems.replaceChildren(
    ...REJECT_CONDS.map((cond) =>
      checkItem("reject-cond__item", activeRejectConds.has(cond), t(`rejects.${cond}`), () => {
        toggleIn(activeRejectConds, cond);
        rejectCondsChanged();
      }),
    ),
  );
}

// The reject analysis runs once per set of new photos: armed at start, after a scan and after
// an added folder.
let rejectAnalysisTriggered = false;

function rearmRejectAnalysis() {
  rejectAnalysisTriggered = false;
}

export async function ensureRejectAnalysis() {
  if (rejectAnalysisTriggered) return;
  rejectAnalysisTriggered = true;
  try {
    await command.computeRejectMetrics();
  } catch (error) {
    console.error("compute_reject_metrics:", error);
  }
}

export function showRejectsView() {
  switchView("rejects");
  renderRejectConds();
  loadRejects();
  ensureRejectAnalysis();
}

export function installRejects() {
  defineGridView("rejects", {
    load: loadRejects,
    refilter: () => renderRejectsList(applyRejectConds(applyFilters(allRejects))),
    emptyText: emptyRejectsText,
    recheck: dropIfNoLongerReject,
  });
  follow("new-photos", rearmRejectAnalysis);
  el.rejectsView.addEventListener("click", showRejectsView);
  VIEWS.rejects.addEventListener("scroll", () => onGridScroll(GRID_RECORDS.rejects));
  rejectEl.rejectSearchInput.addEventListener("input", scheduleRejectSearch);
  togglePanelFrom([rejectEl.rejectCondButton], rejectEl.rejectCondPanel, renderRejectConds);
  $("btn-reject-cond-clear").addEventListener("click", () => {
    activeRejectConds.clear();
    rejectCondsChanged();
  });
  renderRejectConds();
}

function onRejectProgress(payload) {
  const done = num(payload.done);
  const total = num(payload.total);
  if (total <= 0) return;
  rejectEl.rejectStatus.textContent = t("rejects.analyzing", { done, total });
  rejectEl.rejectCount.textContent = `${done}/${total}`;
  rejectEl.rejectFill.style.width = `${Math.round((done / total) * 100)}%`;
  rejectEl.rejectBadge.hidden = false;
}

function onRejectComplete() {
  rejectEl.rejectBadge.hidden = true;
  rejectEl.rejectStatus.textContent = t("photos.status.count", { count: 0 });
  loadRejects();
}

export function registerRejectsReactions() {
  reactTo("reject-analysis-progress", onRejectProgress);
  reactTo("reject-analysis-complete", onRejectComplete);

  // After a scan the new photos' analysis is armed again; the list reloads after the photos grid.
  reactTo("scan-complete", async (_payload, earlier) => {
    rearmRejectAnalysis();
    await earlier;
    await loadRejects();
  });
}
