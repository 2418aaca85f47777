// Multi-select over the grids: the selected photos, the select-mode buttons, the rubber band,
// select-all and the selection bar's count and state. The bar's actions are the photos view's.
import { t } from "../../i18n.js";
import { GRID_VIEWS, isVisible } from "../frame.js";
import { $, element, toggleIn } from "../page.js";
import { currentGrid } from "./records.js";

const selectionEl = {
  selectModeButtons: [$("btn-select-mode"), $("btn-select-mode-rejects"), $("btn-dup-select")],
  grids: [$("photo-grid"), $("reject-grid"), $("dup-grid")],
  selectionBar: $("selection-bar"),
  selectionBarSecondary: $("selection-bar-secondary"),
  selectionCancel: $("btn-selection-cancel"),
  selectionCount: $("selection-count"),
  selectionDelete: $("btn-selection-delete"),
};

export let selectMode = false;
export const selectedIds = new Set();
// True for the click that ends a rubber-band drag.
export let bandJustEnded = false;
const BAND_MIN_MOVE_PX = 4;
const SCROLLBAR_ZONE_PX = 16;
const HINT_MS = 2500;
// The bar's actions, usable only with a selection.
const BATCH_BUTTONS = [
  $("btn-selection-tag"),
  $("btn-selection-clear-tags"),
  $("btn-selection-rate"),
  $("btn-selection-export"),
  selectionEl.selectionDelete,
];

// The selectable cards of a grid: the duplicates grid holds them inside its group rows.
function gridCards(grid) {
  const cards = grid.classList.contains("dup-grid")
    ? grid.querySelectorAll(".dup-group .card")
    : grid.children;
  return [...cards].filter((card) => card._photo);
}

export function markCards(grid) {
  for (const card of gridCards(grid)) {
    card.classList.toggle("card--selected", selectedIds.has(card._photo.id));
  }
}

export function keepSelectedOf(photos) {
  if (selectedIds.size === 0) return;
  const listed = new Set(photos.map((photo) => photo.id));
  for (const id of [...selectedIds]) if (!listed.has(id)) selectedIds.delete(id);
}

// The selected photos' working copies in the current grid's list.
export const selectedPhotos = () =>
  currentGrid.photos.filter((photo) => selectedIds.has(photo.id));

export function setSelectionBarVisible(visible) {
  selectionEl.selectionBar.hidden = !(visible && selectMode);
  selectionEl.selectionBarSecondary.hidden = !(visible && selectMode);
}

export function setSelectMode(on) {
  if (selectMode === on) return;
  selectMode = on;
  renderSelectButtons();
  if (!on) selectedIds.clear();
  setSelectionBarVisible(true);
  for (const grid of selectionEl.grids) {
    grid.classList.toggle("selecting", on);
    markCards(grid);
  }
  updateSelectionBar();
}

export function renderSelectButtons() {
  for (const btn of selectionEl.selectModeButtons) {
    btn.textContent = t(selectMode ? "photos.selectDone" : "photos.selectMode");
    btn.classList.toggle("searchbar__select--active", selectMode);
  }
}

export function toggleSelect(photo) {
  toggleIn(selectedIds, photo.id);
  photo._card?.classList.toggle("card--selected", selectedIds.has(photo.id));
  updateSelectionBar();
}

export function updateSelectionBar() {
  if (!selectMode) return;
  selectionEl.selectionCount.textContent = t("photos.selectedCount", { count: selectedIds.size });
  for (const btn of BATCH_BUTTONS) btn.disabled = selectedIds.size === 0;
  selectionEl.selectionDelete.hidden = !(isVisible("rejects") || isVisible("duplicates"));
}

export function showSelectionHint(text) {
  const hint = element("div", "toast selection-toast", text);
  if (!selectionEl.selectionBar.hidden) {
    const barTop = selectionEl.selectionBar.getBoundingClientRect().top;
    hint.style.bottom = `${Math.max(8, window.innerHeight - barTop + 10)}px`;
  }
  document.body.appendChild(hint);
  setTimeout(() => hint.remove(), HINT_MS);
}

// Selects every photo the current grid lists: what the filters let through, also cards not
// rendered yet, and never a photo the filters hide.
function selectAll() {
  if (!selectMode) setSelectMode(true);
  selectedIds.clear();
  for (const photo of currentGrid.photos) selectedIds.add(photo.id);
  markCards(currentGrid.grid);
  updateSelectionBar();
}

const isTextField = (node) =>
  node instanceof HTMLElement &&
  (node.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(node.tagName));

function onSelectAllKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== "a") return;
  if (isTextField(event.target) || !GRID_VIEWS.some(isVisible)) return;
  event.preventDefault();
  selectAll();
}

const overlaps = (a, b) =>
  a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

// The rubber band: a drag over a grid in multi-select adds every card it touches.
function onGridMouseDown(event) {
  const grid = event.currentTarget;
  if (!selectMode || event.button !== 0) return;
  if (event.target.closest("button, input, select, .card__edit, .card__stars")) return;
  if (event.clientX > grid.getBoundingClientRect().right - SCROLLBAR_ZONE_PX) return;
  event.preventDefault();
  const startX = event.clientX;
  const startY = event.clientY;
  const box = element("div", "selection-box");
  document.body.appendChild(box);
  let moved = false;
  let rect = null;
  const touched = () =>
    gridCards(grid).filter((card) => overlaps(card.getBoundingClientRect(), rect));
  const onMove = (move) => {
    const dx = Math.abs(move.clientX - startX);
    const dy = Math.abs(move.clientY - startY);
    if (!moved && dx <= BAND_MIN_MOVE_PX && dy <= BAND_MIN_MOVE_PX) return;
    moved = true;
    rect = {
      left: Math.min(startX, move.clientX),
      top: Math.min(startY, move.clientY),
      right: Math.max(startX, move.clientX),
      bottom: Math.max(startY, move.clientY),
    };
    Object.assign(box.style, {
      left: `${rect.left}px`,
      top: `${rect.top}px`,
      width: `${rect.right - rect.left}px`,
      height: `${rect.bottom - rect.top}px`,
    });
    const hit = new Set(touched());
    for (const card of gridCards(grid)) card.classList.toggle("card--sel-hover", hit.has(card));
  };
  const onUp = () => {
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
    box.remove();
    for (const card of gridCards(grid)) card.classList.remove("card--sel-hover");
    if (!moved) return;
    for (const card of touched()) {
      selectedIds.add(card._photo.id);
      card.classList.add("card--selected");
    }
    // The click that ends a drag on one card must not toggle that card back off.
    bandJustEnded = true;
    setTimeout(() => {
      bandJustEnded = false;
    }, 0);
    updateSelectionBar();
  };
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", onUp);
}

export function installSelectionMode() {
  for (const btn of selectionEl.selectModeButtons) {
    btn.addEventListener("click", () => setSelectMode(!selectMode));
  }
  selectionEl.selectionCancel.addEventListener("click", () => setSelectMode(false));
  for (const grid of selectionEl.grids) grid.addEventListener("mousedown", onGridMouseDown);
}

export function installSelectAllKey() {
  document.addEventListener("keydown", onSelectAllKey);
}
