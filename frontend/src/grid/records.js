// What the grid's parts share, below them all: one render record per grid with the hooks its
// view gives, the current grid, and the photos view's unfiltered list. The parts reach each
// other's work through these records, never by importing the grid module above them.
import { GRID_VIEWS, isVisible, VIEWS } from "../frame.js";
import { $ } from "../page.js";

// One render record per photo grid: the list it shows and how many of its cards exist (always
// the first ones, in order). The views scroll, not the grids. The photos grid has a status line.
export const GRID_RECORDS = {
  photos: {
    grid: $("photo-grid"),
    scroller: VIEWS.photos,
    status: $("photo-status"),
    photos: [],
    renderedCount: 0,
  },
  rejects: { grid: $("reject-grid"), scroller: VIEWS.rejects, photos: [], renderedCount: 0 },
  duplicates: { grid: $("dup-grid"), scroller: VIEWS.duplicates, photos: [], renderedCount: 0 },
};

// What the view `name` does for the shared machinery: `load()` reloads its list from the
// backend; `refilter()` applies the filters to its list again, without a backend call;
// `redraw()` (optional) draws its list again, scroll kept; `emptyText()` (optional) says what
// its empty grid says; `recheck(photo)` (rejects) drops a card whose photo is no longer a
// reject; `showFolder(folderId)` (photos) shows the photos of one library folder.
export function defineGridView(name, hooks) {
  Object.assign(GRID_RECORDS[name], hooks);
}

// The grid of the grid view shown last; grid operations without a named grid work on it.
export let currentGrid = GRID_RECORDS.photos;

export function setCurrentGrid(name) {
  currentGrid = GRID_RECORDS[name];
}

// The photos view's unfiltered result of its last load or search.
export let allPhotos = [];

export function setAllPhotos(photos) {
  allPhotos = photos;
}

// Re-applies the filters to the shown grid without a backend call, scroll kept.
export function refreshCurrentView() {
  const shown = GRID_VIEWS.find(isVisible);
  if (shown) GRID_RECORDS[shown].refilter();
}
