// The duplicates view: groups of identical photos within the folder scope, one row per group,
// narrowed by the shared filters.
import { onLanguageChange, t } from "../../i18n.js";
import { command } from "../bridge.js";
import { reactTo } from "../events.js";
import { el, isVisible, switchView } from "../frame.js";
import { cardShell, openPreviewFrom } from "../grid/cards.js";
import { applyFilters, folderScope } from "../grid/filters.js";
import { defineGridView, GRID_RECORDS, resetGrid } from "../grid/grid.js";
import { bandJustEnded, selectMode, toggleSelect } from "../grid/selection.js";
import { pumpThumbs } from "../grid/thumbnails.js";
import { $, element } from "../page.js";

const dupEl = {
  dupStatus: $("dup-status"),
  dupStatusbar: $("dup-statusbar"),
};

// The last find_duplicates answer: groups of identical photos.
let dupGroups = [];

async function loadDuplicates() {
  dupEl.dupStatus.textContent = t("duplicates.analyzing");
  const scope = folderScope ? { folder_id: folderScope.rootId, path: folderScope.path } : null;
  try {
    dupGroups = (await command.findDuplicates(scope)) || [];
  } catch (error) {
    console.error("find_duplicates:", error);
    dupEl.dupStatus.textContent = t("duplicates.error");
    return;
  }
  renderDupGroups();
}

// One row per group, narrowed by the filters; a group left with one photo still shows.
function renderDupGroups() {
  const record = GRID_RECORDS.duplicates;
  const groups = dupGroups.map((group) => applyFilters(group)).filter((group) => group.length > 0);
  // The list select-all takes holds only the photos shown, never those the filters hide.
  const shown = groups.flat();
  resetGrid(record, shown, shown.length);
  record.grid.append(
    ...groups.map((group) => {
      const row = element("div", "dup-group");
      row.append(...group.map(buildDupCard));
      return row;
    }),
  );
  dupEl.dupStatus.textContent =
    groups.length > 0 ? t("duplicates.summary", { count: groups.length }) : t("duplicates.none");
  dupEl.dupStatusbar.textContent = t("photos.status.count", { count: shown.length });
  pumpThumbs();
}

// The folder part of a path that may mix "/" and "\"; a path without one stands whole.
function folderOfPath(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

// The side panel's tools do not apply to duplicates: a click selects or opens the preview.
function buildDupCard(photo) {
  const { card, thumb, img } = cardShell(photo, "card card--dup", "");
  const meta = element("div", "card__meta");
  const name = element("span", "card__meta-name", photo.filename);
  name.title = photo.path;
  const folder = element("div", "card__dup-path", folderOfPath(photo.path));
  folder.title = photo.path;
  meta.append(name, folder);
  card.append(thumb, meta);
  card.addEventListener("click", () => {
    if (selectMode) {
      if (!bandJustEnded) toggleSelect(photo);
    } else openPreviewFrom(photo, img);
  });
  return card;
}

export function showDuplicatesView() {
  switchView("duplicates");
  loadDuplicates();
}

export function installDuplicates() {
  defineGridView("duplicates", {
    load: loadDuplicates,
    refilter: renderDupGroups,
    redraw: renderDupGroups,
  });
  el.dupView.addEventListener("click", showDuplicatesView);
}

export function registerDuplicatesReactions() {
  // The rejects list is in whole before the duplicates search starts, so the two never race.
  reactTo("scan-complete", async (_payload, earlier) => {
    await earlier;
    if (isVisible("duplicates")) loadDuplicates();
  });

  onLanguageChange(() => renderDupGroups());
}
