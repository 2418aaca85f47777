// The grids of the photos, rejects and duplicates views: each grid's list and its cards,
// rendered in chunks as the view scrolls, and which grid is the current one. Each view names
// what it does for this shared machinery with defineGridView (grid/records.js, below the
// grid's parts, holds the records and the current grid they all share).
import { t } from "../../i18n.js";
import { reportJs } from "../bridge.js";
import { GRID_VIEWS, isVisible } from "../frame.js";
import { element, nextFrame } from "../page.js";
import { buildCard } from "./cards.js";
import { clearSharedFilters, hasActiveFilters } from "./filters.js";
import { currentGrid, GRID_RECORDS, setCurrentGrid } from "./records.js";
import { keepSelectedOf, selectMode, setSelectMode, updateSelectionBar } from "./selection.js";
import { forgetGrid, pumpThumbs, enqueueThumb } from "./thumbnails.js";

const CARD_WIDTH = 180;
const GRID_GAP = 12;
const GRID_SIDE_PADDING = 32;
const FALLBACK_GRID_WIDTH = 1200;
const FIRST_RENDER_ROWS = 5;
const CHUNK_APPEND = 100;
const FILL_MARGIN = 300;
const FILL_CHUNKS_PER_FRAME = 3;
const SCROLL_CHUNKS_PER_FRAME = 2;
const SCROLL_RESTORE_ROUNDS = 20;

// The grid's shared state lives below its parts; the views take it from here.
export {
  allPhotos,
  currentGrid,
  defineGridView,
  GRID_RECORDS,
  refreshCurrentView,
  setAllPhotos,
} from "./records.js";

// Which of the photos and rejects views was shown last.
let lastGridView = "photos";

export const cardsRemain = (record) => record.renderedCount < record.photos.length;

function cardsPerRow(record = currentGrid) {
  const width = record.grid.clientWidth || FALLBACK_GRID_WIDTH;
  return Math.max(
    1,
    Math.floor((width - GRID_SIDE_PADDING + GRID_GAP) / (CARD_WIDTH + GRID_GAP)),
  );
}

function renderChunk(record = currentGrid, limit = CHUNK_APPEND) {
  if (cardsRemain(record)) {
    const end = Math.min(record.renderedCount + limit, record.photos.length);
    const chunk = document.createDocumentFragment();
    for (let i = record.renderedCount; i < end; i += 1) {
      const card = buildCard(record.photos[i]);
      card.style.setProperty("--i", String(i - record.renderedCount));
      chunk.appendChild(card);
    }
    record.grid.appendChild(chunk);
    record.renderedCount = end;
  }
  if (record.status) {
    const total = record.photos.length;
    record.status.textContent = cardsRemain(record)
      ? t("photos.status.partial", { shown: record.renderedCount, total })
      : t("photos.status.count", { count: total });
  }
}

// Renders chunks until the view is covered with a margin; a few chunks a frame.
export function fillGridIfNeeded() {
  if (!isVisible("photos") && !isVisible("rejects")) return;
  const record = currentGrid;
  const view = record.scroller;
  let chunks = 0;
  while (cardsRemain(record) && view.scrollHeight <= view.clientHeight + FILL_MARGIN) {
    renderChunk(record);
    chunks += 1;
    if (chunks === FILL_CHUNKS_PER_FRAME) {
      nextFrame(fillGridIfNeeded);
      return;
    }
  }
  // No layout yet: try again once the page has one.
  if (cardsRemain(record) && view.clientHeight === 0) nextFrame(fillGridIfNeeded);
}

const scrollTarget = (view) => view.scrollTop + 2 * view.clientHeight + 600;

let scrollFillPending = false;
function scheduleScrollFill() {
  if (scrollFillPending) return;
  scrollFillPending = true;
  nextFrame(() => {
    scrollFillPending = false;
    scrollToViewport();
  });
}

// Renders chunks until the content reaches two views and a margin below the scroll top.
function scrollToViewport(record = currentGrid) {
  const view = record.scroller;
  let chunks = 0;
  while (cardsRemain(record) && view.scrollHeight < scrollTarget(view)) {
    renderChunk(record);
    chunks += 1;
    if (chunks === SCROLL_CHUNKS_PER_FRAME) {
      scheduleScrollFill();
      return;
    }
  }
}

export function onGridScroll(record) {
  const view = record.scroller;
  if (cardsRemain(record) && scrollTarget(view) > view.scrollHeight) scheduleScrollFill();
}

// The card's offset from the top of its scrolled content.
function contentTop(card, view) {
  return card.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop;
}

// Queues the thumbnails of the rendered cards around the scroll position `target`, top card
// first (the queue takes new requests at its front, so the cards are visited bottom-up).
function queueFirstScreen(record, target) {
  const view = record.scroller;
  const viewHeight = view.clientHeight;
  const windowStart = target > 0 ? target - viewHeight : 0;
  const cards = [...record.grid.querySelectorAll(".card")];
  for (const card of cards.reverse()) {
    if (windowStart > 0) {
      const top = contentTop(card, view);
      if (top + card.offsetHeight < windowStart || top > target + 2 * viewHeight) continue;
    }
    if (!card._img || !card._photo) continue;
    try {
      enqueueThumb(card._img, card._photo);
      card._img._initial = true;
    } catch (error) {
      reportJs("enqueue", error);
    }
  }
}

// What an empty grid says, unless its view says it.
function emptyGridText(record) {
  if (record.emptyText) return record.emptyText();
  return t(hasActiveFilters() ? "photos.filterEmpty" : "photos.empty");
}

// Gives `record` its new list and empties its grid.
export function resetGrid(record, photos, renderedCount) {
  record.photos = photos;
  record.renderedCount = renderedCount;
  // The selection only ever holds photos the current grid lists, so no action reaches a photo
  // the user cannot see.
  if (record === currentGrid) {
    keepSelectedOf(photos);
    updateSelectionBar();
  }
  // Only this grid's cards are dropped; the other grids keep their requests and observation.
  forgetGrid(record.grid);
  record.grid.replaceChildren();
}

// Renders `photos` into a grid (the current one unless named). `opts.scrollTop` scrolls there;
// without it the view keeps its position, so redraws after an edit never move it;
// `opts.emptyText` replaces what an empty grid says.
export function renderPhotos(photos, opts = {}, record = currentGrid) {
  const view = record.scroller;
  const target = opts.scrollTop ?? view.scrollTop;
  resetGrid(record, photos, 0);

  if (photos.length === 0) {
    const empty = element("div", "empty", opts.emptyText ?? emptyGridText(record));
    record.grid.appendChild(empty);
    if (record.status) record.status.textContent = t("photos.status.count", { count: 0 });
    return;
  }

  renderChunk(record, cardsPerRow(record) * FIRST_RENDER_ROWS);
  view.scrollTop = target;
  if (target > 0) {
    for (let round = 0; round < SCROLL_RESTORE_ROUNDS; round += 1) {
      if (!(view.scrollTop < target && cardsRemain(record))) break;
      scrollToViewport(record);
      view.scrollTop = target;
    }
  }
  queueFirstScreen(record, target);
  pumpThumbs();
  nextFrame(fillGridIfNeeded);
}

// Redraws the current grid from its own list, scroll kept; the duplicates grid from its groups.
export function redrawCurrentGrid() {
  if (currentGrid.redraw) currentGrid.redraw();
  else renderPhotos(currentGrid.photos);
}

// Takes a photo's card out of a grid and its list, keeping the rendered count in step.
export function dropCard(record, photo) {
  const index = record.photos.indexOf(photo);
  if (index < 0) return;
  record.photos = record.photos.filter((other) => other !== photo);
  if (index < record.renderedCount) record.renderedCount -= 1;
  photo._card?.remove();
}

// What a switch to the view `name` means for the grid views, of which `gridVisibleBefore` were
// shown: the current grid, the shared filters and the selection.
export function gridViewsSwitched(name, gridVisibleBefore) {
  if (GRID_VIEWS.includes(name)) setCurrentGrid(name);
  // The photos and rejects pages never show each other's filtering: with the filters emptied,
  // the page shows its whole list.
  const otherPage = { photos: "rejects", rejects: "photos" }[name];
  if (otherPage && lastGridView === otherPage) {
    clearSharedFilters();
    GRID_RECORDS[name].refilter();
  }
  if (otherPage) lastGridView = name;
  // Multi-select belongs to one page and never carries over to another.
  if (selectMode && gridVisibleBefore.length > 0 && !gridVisibleBefore.includes(name)) {
    setSelectMode(false);
  }
  if (name === "photos" || name === "rejects") nextFrame(fillGridIfNeeded);
}
