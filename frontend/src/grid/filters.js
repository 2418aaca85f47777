// The filters the photos, rejects and duplicates views share (colour labels, lenses, focal
// length, rating) with their panels under the search bars, and the side panel's folder scope.
import { t } from "../../i18n.js";
import { command, reportJs } from "../bridge.js";
import { $, element, toggleIn } from "../page.js";
import { COLOR_ORDER, colorDot } from "./colors.js";
import { allPhotos, refreshCurrentView } from "./records.js";

// How long typing pauses before a search box runs its search.
export const SEARCH_DELAY_MS = 500;

const filterEl = {
  colorFilter: $("color-filter"),
  colorFilterDots: $("color-filter-dots"),
  colorFilterLens: $("color-filter-lens"),
  focalMin: $("filter-focal-min"),
  focalMax: $("filter-focal-max"),
  ratingPanel: $("rating-panel"),
  ratingItems: $("rating-panel-items"),
};

// The tree panel's folder scope: {rootId, path} of a folder-tree node, or null for all photos.
export let folderScope = null;

export function setFolderScope(scope) {
  folderScope = scope;
}

// The filters shared by the photos, rejects and duplicates views.
const activeColorFilters = new Set();
const activeLensFilters = new Set();
let focalMin = null;
let focalMax = null;
const activeRatings = new Set();

// Keeps the photos inside the scope's folder: the path must continue at a folder boundary, so a
// scope of D:\Photos\2023 keeps neither D:\Photos\2023-old nor anything outside it.
export function inFolderScope(photos) {
  if (!folderScope) return photos;
  const scope = folderScope.path;
  const isSeparator = (c) => c === "\\" || c === "/";
  return photos.filter(
    (photo) =>
      photo.path.startsWith(scope) &&
      (isSeparator(scope.slice(-1)) || isSeparator(photo.path.charAt(scope.length))),
  );
}

// The backend lists each lens as SQLite's TRIM leaves it, blanks (U+0020) off both ends and
// nothing else; a photo's lens is trimmed alike to be found there (String.trim also strips
// U+FEFF, so such a lens matched no listed name).
const trimBlanks = (text) => text.replace(/^ +| +$/g, "");

export function applyFilters(photos) {
  return photos.filter((photo) => {
    if (activeColorFilters.size > 0 && !(photo.colors || []).some((c) => activeColorFilters.has(c)))
      return false;
    if (activeLensFilters.size > 0) {
      const lens = trimBlanks(photo.lens || "");
      if (lens === "" || !activeLensFilters.has(lens)) return false;
    }
    if (focalMin !== null || focalMax !== null) {
      const focal = photo.focal_length;
      if (typeof focal !== "number") return false;
      if (focalMin !== null && focal < focalMin) return false;
      if (focalMax !== null && focal > focalMax) return false;
    }
    return activeRatings.size === 0 || activeRatings.has(photo.rating || 0);
  });
}

export function hasActiveFilters() {
  return (
    activeColorFilters.size > 0 ||
    activeLensFilters.size > 0 ||
    activeRatings.size > 0 ||
    focalMin !== null ||
    focalMax !== null
  );
}

export const ratingFilterActive = () => activeRatings.size > 0;

// Filter panel and rating panel: one of each for the page, opened under the button that asked.
const FILTER_BUTTONS = [
  $("btn-color-filter"),
  $("btn-color-filter-rejects"),
  $("btn-color-filter-dup"),
];
const RATING_BUTTONS = [
  $("btn-rating-filter"),
  $("btn-rating-filter-rejects"),
  $("btn-rating-filter-dup"),
];
// The lens list of the last get_lens_list call; dropped on every finished scan.
let lensCache = null;

export function forgetLenses() {
  lensCache = null;
}

function updateFilterButton() {
  for (const btn of FILTER_BUTTONS) {
    btn.classList.toggle("searchbar__filter--active", hasActiveFilters());
  }
}

function renderRatingButtons() {
  for (const btn of RATING_BUTTONS) {
    btn.classList.toggle("searchbar__filter--active", activeRatings.size > 0);
  }
}

// Every filter change: the buttons' marks follow, then the shown grid.
function filtersChanged() {
  updateFilterButton();
  renderRatingButtons();
  refreshCurrentView();
}

export function renderFilterDots(pulsed) {
  filterEl.colorFilterDots.replaceChildren(
    ...COLOR_ORDER.map((color) => {
      const dot = colorDot(color);
      dot.classList.toggle("color-dot--on", activeColorFilters.has(color));
      if (color === pulsed) dot.classList.add("color-dot--pulse");
      dot.addEventListener("click", (event) => {
        event.stopPropagation();
        toggleIn(activeColorFilters, color);
        renderFilterDots(color);
        filtersChanged();
      });
      return dot;
    }),
  );
}

async function renderFilterLens() {
  if (lensCache === null) {
    try {
      lensCache = await command.getLensList();
    } catch (error) {
      reportJs("get-lenses", error);
      lensCache = [];
    }
  }
  const lenses = lensCache;
  if (lenses.length === 0) {
    filterEl.colorFilterLens.replaceChildren(
      element("div", "filter-lens__empty", t("photos.filterLensEmpty")),
    );
  } else {
    filterEl.colorFilterLens.replaceChildren(
      ...lenses.map((lens) => {
        const item = element("button", "filter-lens__item", lens);
        item.type = "button";
        item.title = lens;
        item.classList.toggle("filter-lens__item--on", activeLensFilters.has(lens));
        item.addEventListener("click", (event) => {
          event.stopPropagation();
          toggleIn(activeLensFilters, lens);
          renderFilterLens();
          filtersChanged();
        });
        return item;
      }),
    );
  }
  // A lens filter that leaves nothing although photos carry lens data hints at a mismatch
  // between the listed lens names and the photos' own.
  const nothingLeft =
    applyFilters(allPhotos).length === 0 && allPhotos.some((photo) => photo.lens);
  if (activeLensFilters.size > 0 && nothingLeft) {
    const sample = allPhotos.slice(0, 5).map((photo) => ({ id: photo.id, lens: photo.lens }));
    reportJs("lens-filter", JSON.stringify({ active: [...activeLensFilters], sample }));
  }
}

// An empty field sets no bound; the minimum never goes below 0, the maximum is taken as typed.
function readFocalBounds() {
  const read = (input) => {
    const text = input.value.trim();
    if (text === "") return null;
    const value = Number(text);
    return Number.isFinite(value) ? value : 0;
  };
  const min = read(filterEl.focalMin);
  focalMin = min === null ? null : Math.max(0, min);
  focalMax = read(filterEl.focalMax);
  updateFilterButton();
  refreshCurrentView();
}

function renderRatingPanel() {
  filterEl.ratingItems.replaceChildren(
    ...[0, 1, 2, 3, 4, 5].map((n) => {
      const label = n === 0 ? t("photos.ratingNone") : "★".repeat(n);
      const item = checkItem("rating-panel__item", activeRatings.has(n), label, () => {
        toggleIn(activeRatings, n);
        filtersChanged();
      });
      // Only the stars wear the stars' colour; the words take the theme's text colour.
      if (n > 0) item.lastChild.classList.add("rating-panel__label--stars");
      return item;
    }),
  );
}

// A panel line: a checkbox whose click stays inside the panel, so the panel stays open.
export function checkItem(itemClass, checked, label, onChange) {
  const item = element("label", itemClass);
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = checked;
  box.addEventListener("click", (event) => event.stopPropagation());
  box.addEventListener("change", onChange);
  item.append(box, element("span", `${itemClass.split("__")[0]}__label`, label));
  return item;
}

// Under the button, within the window: a panel taller than the room below the button scrolls.
function positionPanel(panel, button) {
  panel.hidden = false;
  const width = panel.offsetWidth || 240;
  const r = button.getBoundingClientRect();
  let left = Math.max(8, r.left);
  if (left + width > window.innerWidth - 8) left = Math.max(8, window.innerWidth - width - 8);
  const top = r.bottom + 6;
  panel.style.left = `${left}px`;
  panel.style.top = `${top}px`;
  panel.style.maxHeight = `min(75vh, ${Math.max(0, window.innerHeight - top - 8)}px)`;
}

// Empties every shared filter; the grid redraw that follows is the caller's.
export function clearSharedFilters() {
  activeColorFilters.clear();
  activeLensFilters.clear();
  activeRatings.clear();
  focalMin = null;
  focalMax = null;
  filterEl.ratingPanel.hidden = true;
  filterEl.focalMin.value = "";
  filterEl.focalMax.value = "";
  renderFilterDots();
  renderRatingButtons();
  updateFilterButton();
}

// The filter, rating and reject-condition panels, each with the buttons that toggle it: at most
// one is open, as they share the space under the search bar. The rejects view adds its panel.
const POPOVERS = new Map();

// Each of `buttons` toggles `panel`; opening closes the other panels, draws it and puts it
// under the clicked button.
export function togglePanelFrom(buttons, panel, draw) {
  POPOVERS.set(panel, [...(POPOVERS.get(panel) || []), ...buttons]);
  for (const btn of buttons) {
    btn.addEventListener("click", (event) => {
      event.stopPropagation();
      if (!panel.hidden) {
        panel.hidden = true;
        return;
      }
      for (const other of POPOVERS.keys()) other.hidden = true;
      draw();
      positionPanel(panel, btn);
    });
  }
}

// A click anywhere but in an open panel or on a button of its own closes that panel. Taken on
// its way down, before controls that keep their clicks to themselves (a card's stars, its edit
// button) see it.
function closePanelsOutside(event) {
  for (const [panel, buttons] of POPOVERS) {
    if (![panel, ...buttons].some((node) => node.contains(event.target))) panel.hidden = true;
  }
}

export function installFilterPanels() {
  togglePanelFrom(FILTER_BUTTONS, filterEl.colorFilter, renderFilterLens);
  togglePanelFrom(RATING_BUTTONS, filterEl.ratingPanel, renderRatingPanel);
  filterEl.focalMin.addEventListener("input", readFocalBounds);
  filterEl.focalMax.addEventListener("input", readFocalBounds);
  $("btn-color-filter-clear").addEventListener("click", () => {
    clearSharedFilters();
    renderFilterLens();
    refreshCurrentView();
  });
  $("btn-rating-clear").addEventListener("click", () => {
    activeRatings.clear();
    renderRatingPanel();
    filtersChanged();
  });
  document.addEventListener("click", closePanelsOutside, true);
}
