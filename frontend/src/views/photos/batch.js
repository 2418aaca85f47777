// The selection bar's actions on the selected photos: colour labels, tags, rating, clearing
// tags, export and delete. A failed command is shown and changes nothing.
import { t } from "../../../i18n.js";
import { command, shell } from "../../bridge.js";
import { confirmDialog } from "../../confirm.js";
import { isVisible } from "../../frame.js";
import { renderCardMeta, setColor } from "../../grid/cards.js";
import { COLOR_ORDER, colorDot } from "../../grid/colors.js";
import { GRID_RECORDS, refreshCurrentView } from "../../grid/grid.js";
import {
  markCards,
  selectedIds,
  selectedPhotos,
  setSelectionBarVisible,
  showSelectionHint,
  updateSelectionBar,
} from "../../grid/selection.js";
import { $, alertError, element } from "../../page.js";
import { tagNamesChanged } from "./sidepanel.js";

const batchEl = {
  selectionColorDots: $("selection-color-dots"),
  selectionTag: $("btn-selection-tag"),
  selectionRate: $("btn-selection-rate"),
  selectionDelete: $("btn-selection-delete"),
  selectionClearTags: $("btn-selection-clear-tags"),
  selectionExport: $("btn-selection-export"),
  tagpickOverlay: $("tagpick-overlay"),
  tagpickSearch: $("tagpick-search"),
  tagpickList: $("tagpick-list"),
  tagpickCancel: $("tagpick-cancel"),
  rateOverlay: $("rate-overlay"),
  ratePicker: $("rate-picker"),
  rateCancel: $("rate-cancel"),
};

let tagpickAll = [];
const PULSE_MS = 350;

// Runs a batch command, `run(fileIds)`, on the selection; a failure is shown and changes nothing.
async function runBatch(run) {
  if (selectedIds.size === 0) return { ok: false };
  try {
    return { ok: true, value: await run([...selectedIds]) };
  } catch (error) {
    alertError(error);
    return { ok: false };
  }
}

export function renderSelectionDots() {
  batchEl.selectionColorDots.replaceChildren(
    ...COLOR_ORDER.map((color) => {
      const dot = colorDot(color);
      dot.className = dot.className.replace("color-dot--filter", "color-dot--sel");
      dot.addEventListener("click", () => labelSelection(color, dot));
      return dot;
    }),
  );
}

async function labelSelection(color, dot) {
  if (selectedIds.size === 0) return;
  const photos = selectedPhotos();
  const result = await runBatch((fileIds) => command.toggleColorTag(fileIds, color));
  if (!result.ok) return;
  for (const photo of photos) setColor(photo, color, result.value === true);
  refreshCurrentView();
  dot.classList.add("color-dot--pulse");
  setTimeout(() => dot.classList.remove("color-dot--pulse"), PULSE_MS);
}

// Dialogs opened from the bars hide them while open.
function showBarDialog(overlay) {
  setSelectionBarVisible(false);
  overlay.hidden = false;
}

function closeBarDialog(overlay) {
  overlay.hidden = true;
  setSelectionBarVisible(true);
}

async function openTagPicker() {
  if (selectedIds.size === 0) return;
  try {
    tagpickAll = await command.getAllTags();
  } catch (error) {
    alertError(error);
    return;
  }
  batchEl.tagpickSearch.value = "";
  renderTagPickList();
  showBarDialog(batchEl.tagpickOverlay);
  batchEl.tagpickSearch.focus();
}

function renderTagPickList() {
  const needle = batchEl.tagpickSearch.value.trim().toLowerCase();
  const names = tagpickAll.filter((name) => name.toLowerCase().includes(needle));
  if (names.length === 0) {
    const key = tagpickAll.length === 0 ? "tags.pickEmpty" : "tags.pickNoMatch";
    batchEl.tagpickList.replaceChildren(element("div", "tagpick-empty", t(key)));
    return;
  }
  batchEl.tagpickList.replaceChildren(
    ...names.map((name) => {
      const item = element("button", "tagpick-item", name);
      item.type = "button";
      item.addEventListener("click", () => tagSelection(name));
      return item;
    }),
  );
}

export function closeTagPicker() {
  closeBarDialog(batchEl.tagpickOverlay);
}

async function tagSelection(name) {
  closeTagPicker();
  const count = selectedIds.size;
  const photos = selectedPhotos();
  if (!(await runBatch((fileIds) => command.addTagsToFiles(fileIds, [name]))).ok) return;
  showSelectionHint(t("photos.tagsAdded", { count, tag: name }));
  tagNamesChanged();
  for (const photo of photos) {
    if ((photo.tags || []).includes(name)) continue;
    photo.tags = [...(photo.tags || []), name];
    if (photo._card) renderCardMeta(photo._card, photo);
  }
}

function openRatePicker() {
  if (selectedIds.size === 0) return;
  batchEl.ratePicker.replaceChildren(
    ...[1, 2, 3, 4, 5].map((n) => {
      const star = element("button", "rate-picker__star", "★");
      star.type = "button";
      star.title = t("card.rating.star", { n });
      star.addEventListener("click", () => rateSelection(n));
      return star;
    }),
  );
  showBarDialog(batchEl.rateOverlay);
}

async function rateSelection(rating) {
  closeBarDialog(batchEl.rateOverlay);
  const count = selectedIds.size;
  const photos = selectedPhotos();
  if (!(await runBatch((fileIds) => command.setRatingFiles(fileIds, rating))).ok) return;
  showSelectionHint(t("photos.rated", { count, rating }));
  for (const photo of photos) photo.rating = rating;
  refreshCurrentView();
}

function confirmClearTags() {
  if (selectedIds.size === 0) return;
  confirmDialog(t("photos.deleteTagsConfirm", { count: selectedIds.size }), async () => {
    const count = selectedIds.size;
    const photos = selectedPhotos();
    if (!(await runBatch(command.clearTagsFromFiles)).ok) return;
    showSelectionHint(t("photos.tagsDeleted", { count }));
    tagNamesChanged();
    for (const photo of photos) {
      photo.tags = [];
      photo.colors = [];
    }
    refreshCurrentView();
  });
}

async function exportSelection() {
  if (selectedIds.size === 0) return;
  let chosen;
  try {
    chosen = await shell.dialog.open({ directory: true, multiple: false });
  } catch (error) {
    alertError(error);
    return;
  }
  const destDir = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!destDir) return;
  const sent = selectedIds.size;
  const result = await runBatch((fileIds) => command.exportFiles(fileIds, destDir));
  if (!result.ok) return;
  // The backend skips a photo it cannot copy and counts only the copies it made.
  const copied = Number(result.value) || 0;
  showSelectionHint(
    copied < sent
      ? t("photos.exportedPartial", { count: copied, failed: sent - copied })
      : t("photos.exported", { count: copied }),
  );
}

// The dialog counts exactly the ids that are sent: the selection at the moment of confirming.
function confirmDelete() {
  if (selectedIds.size === 0) return;
  const ids = [...selectedIds];
  confirmDialog(t("photos.deleteConfirm", { count: ids.length }), () => deleteSelection(ids));
}

async function deleteSelection(fileIds) {
  let removed;
  try {
    removed = Number(await command.deleteFiles(fileIds)) || 0;
  } catch (error) {
    alertError(error);
    return;
  }
  for (const id of fileIds) selectedIds.delete(id);
  // A photo whose file could not be removed keeps its library row; the answer counts the others.
  showSelectionHint(
    removed < fileIds.length
      ? t("photos.deletedPartial", { count: removed, kept: fileIds.length - removed })
      : t("photos.deleted", { count: removed }),
  );
  await GRID_RECORDS.rejects.load();
  await GRID_RECORDS.photos.load();
  if (isVisible("duplicates")) await GRID_RECORDS.duplicates.load();
  markCards(GRID_RECORDS.rejects.grid);
  updateSelectionBar();
}

export const tagPickerOpen = () => !batchEl.tagpickOverlay.hidden;
export const ratePickerOpen = () => !batchEl.rateOverlay.hidden;

export function closeRatePicker() {
  closeBarDialog(batchEl.rateOverlay);
}

export function installBatch() {
  batchEl.selectionTag.addEventListener("click", openTagPicker);
  batchEl.tagpickSearch.addEventListener("input", renderTagPickList);
  batchEl.tagpickCancel.addEventListener("click", closeTagPicker);
  batchEl.selectionRate.addEventListener("click", openRatePicker);
  batchEl.rateCancel.addEventListener("click", closeRatePicker);
  for (const overlay of [batchEl.tagpickOverlay, batchEl.rateOverlay]) {
    overlay.addEventListener("click", (event) => {
      if (event.target === overlay) closeBarDialog(overlay);
    });
  }
  batchEl.selectionClearTags.addEventListener("click", confirmClearTags);
  batchEl.selectionExport.addEventListener("click", exportSelection);
  batchEl.selectionDelete.addEventListener("click", confirmDelete);
}
