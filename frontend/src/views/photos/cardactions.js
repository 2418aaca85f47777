// What a card does in the photos and rejects grids: its stars, the side panel's tools applied
// by a click, the tag edit dialog of its edit button and its context menu.
import { t } from "../../../i18n.js";
import { command, reportJs } from "../../bridge.js";
import { isVisible } from "../../frame.js";
import {
  renderCardMeta,
  renderCardStars,
  setCardActions,
  setColor,
  updateCardInPlace,
} from "../../grid/cards.js";
import { applyFilters, hasActiveFilters, ratingFilterActive } from "../../grid/filters.js";
import { currentGrid, dropCard, GRID_RECORDS, refreshCurrentView } from "../../grid/grid.js";
import { $, alertError, element, toast } from "../../page.js";
import { preview } from "./preview.js";
import { runSearch } from "./search.js";
import { sideColor, sideMode, sideTag, tagNamesChanged } from "./sidepanel.js";

const editEl = {
  editOverlay: $("edit-overlay"),
  editChips: $("edit-chips"),
  editSuggest: $("edit-suggest"),
  editInput: $("edit-input"),
  editCancel: $("edit-cancel"),
  editSave: $("edit-save"),
};

let editPhoto = null;
let editManual = [];
let editAiTags = [];
let editSuggestAll = [];

async function setPhotoRating(photo, n) {
  const rating = (photo.rating || 0) === n ? 0 : n;
  let record;
  try {
    record = await command.setRating(photo.id, rating);
  } catch (error) {
    alertError(error);
    return;
  }
  photo.rating = record?.rating || 0;
  if (photo._card) renderCardStars(photo._card, photo);
  if (ratingFilterActive()) refreshCurrentView();
}

async function applyEraser(photo) {
  try {
    await command.clearTagsFromFiles([photo.id]);
  } catch (error) {
    alertError(error);
    return;
  }
  photo.tags = [];
  photo.colors = [];
  updateCardInPlace(photo);
  tagNamesChanged();
  if (isVisible("rejects")) GRID_RECORDS.rejects.recheck(photo);
}

async function applySideTag(photo) {
  const tag = sideTag;
  try {
    await command.addTagsToFiles([photo.id], [tag]);
  } catch (error) {
    alertError(error);
    return;
  }
  if (!(photo.tags || []).includes(tag)) photo.tags = [...(photo.tags || []), tag];
  updateCardInPlace(photo);
}

async function applySideColor(photo) {
  const color = sideColor;
  let carries;
  try {
    carries = await command.toggleColorTag([photo.id], color);
  } catch (error) {
    alertError(error);
    return;
  }
  setColor(photo, color, carries === true);
  updateCardInPlace(photo);
  if (isVisible("rejects")) GRID_RECORDS.rejects.recheck(photo);
  else if (hasActiveFilters() && applyFilters([photo]).length === 0) dropCard(currentGrid, photo);
}

// The tag edit dialog: manual tags can be changed, AI tags are shown read-only.
async function openEditDialog(photo) {
  editPhoto = photo;
  let tags = [];
  try {
    tags = await command.getFileTags(photo.id);
  } catch (error) {
    reportJs("get-tags", error);
  }
  editManual = tags.filter((tag) => tag.source === 0).map((tag) => tag.name);
  editAiTags = tags.filter((tag) => tag.source === 1).map((tag) => tag.name);
  try {
    editSuggestAll = await command.getAllTags();
  } catch {
    editSuggestAll = [];
  }
  renderEditDialog();
  editEl.editInput.value = "";
  editEl.editOverlay.hidden = false;
  editEl.editInput.focus();
}

function renderEditDialog() {
  const chips = [
    ...editManual.map((name) => {
      const chip = element("span", "edit-chip", name);
      const remove = element("button", "edit-chip__del", "×");
      remove.type = "button";
      remove.title = t("card.edit.remove");
      remove.addEventListener("click", () => {
        editManual = editManual.filter((other) => other !== name);
        renderEditDialog();
      });
      chip.appendChild(remove);
      return chip;
    }),
    ...editAiTags.map((name) => element("span", "edit-chip edit-chip--ai", name)),
  ];
  editEl.editChips.replaceChildren(
    ...(chips.length > 0 ? chips : [element("div", "edit-empty", t("card.edit.noTags"))]),
  );
  const offered = editSuggestAll.filter(
    (name) => !editManual.includes(name) && !editAiTags.includes(name),
  );
  const items = offered.map((name) => {
    const item = element("button", "edit-suggest__item", `+ ${name}`);
    item.type = "button";
    item.addEventListener("click", () => addEditTag(name));
    return item;
  });
  editEl.editSuggest.replaceChildren(
    ...(items.length > 0 ? items : [element("div", "edit-empty", t("card.edit.noSuggest"))]),
  );
}

function addEditTag(name) {
  if (name !== "" && !editManual.includes(name)) editManual = [...editManual, name];
  renderEditDialog();
}

export async function closeEditDialog(save = false) {
  editEl.editOverlay.hidden = true;
  const photo = editPhoto;
  editPhoto = null;
  if (!save || !photo) return;
  // A name typed but not yet confirmed with Enter is meant to be saved too.
  addEditTag(editEl.editInput.value.trim());
  editEl.editInput.value = "";
  let record;
  try {
    record = await command.updateTags(photo.id, editManual);
  } catch (error) {
    alertError(error);
    return;
  }
  photo.tags = record?.tags || [];
  if (photo._card) renderCardMeta(photo._card, photo);
  tagNamesChanged();
  runSearch();
}

// Applies the side panel's tool to the clicked photo; false when no tool is chosen.
function applyTool(photo) {
  if (sideMode === "eraser") applyEraser(photo);
  else if (sideMode === "tags" && sideTag) applySideTag(photo);
  else if (sideMode === "colors" && sideColor) applySideColor(photo);
  else return false;
  return true;
}

export const editOpen = () => !editEl.editOverlay.hidden;

export function closeContextMenu() {
  for (const menu of document.querySelectorAll(".ctx-menu")) menu.remove();
}

function showContextMenu(x, y, photo) {
  closeContextMenu();
  const item = (key, run) => {
    const button = element("button", "ctx-menu__item", t(key));
    button.type = "button";
    button.addEventListener("click", async (event) => {
      event.stopPropagation();
      closeContextMenu();
      try {
        await run();
      } catch (error) {
        alertError(error);
      }
    });
    return button;
  };
  const menu = element("div", "ctx-menu");
  menu.append(
    item("menu.reveal", () => command.revealInFolder(photo.path)),
    item("menu.wallpaper", async () => {
      await command.setWallpaper(photo.path);
      toast(t("menu.wallpaperSet"));
    }),
  );
  document.body.appendChild(menu);
  const left = Math.max(4, Math.min(x, window.innerWidth - menu.offsetWidth - 8));
  const top = Math.max(4, Math.min(y, window.innerHeight - menu.offsetHeight - 8));
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

export function installCardActions() {
  setCardActions({
    rate: setPhotoRating,
    edit: openEditDialog,
    applyTool,
    preview: (photo) => preview.open(photo),
  });
  editEl.editCancel.addEventListener("click", () => closeEditDialog());
  editEl.editSave.addEventListener("click", () => closeEditDialog(true));
  editEl.editOverlay.addEventListener("click", (event) => {
    if (event.target === editEl.editOverlay) closeEditDialog();
  });
  editEl.editInput.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    addEditTag(editEl.editInput.value.trim());
    editEl.editInput.value = "";
  });
  window.addEventListener("click", closeContextMenu);
  window.addEventListener("scroll", closeContextMenu, true);
  // The browser's own menu never shows; a right-click outside a card closes the card menu.
  document.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    const card = event.target.closest(".card");
    if (card?._photo) showContextMenu(event.clientX, event.clientY, card._photo);
    else closeContextMenu();
  });
}
