// The Escape key: one press closes at most one thing, the topmost first. (Select-all, Ctrl+A,
// is the selection's own.)
import { closeConfirmDialog, confirmOpen } from "../confirm.js";
import { selectMode, setSelectMode } from "../grid/selection.js";
import { $ } from "../page.js";
import {
  closeRatePicker,
  closeTagPicker,
  ratePickerOpen,
  tagPickerOpen,
} from "../views/photos/batch.js";
import { closeContextMenu, closeEditDialog, editOpen } from "../views/photos/cardactions.js";
import { closePreview, previewOpen } from "../views/photos/preview.js";
import { closeMenus, menuOpen } from "./titlebar.js";

export function installKeyboard() {
  // Escape in the tag editor's input closes only the editor, nothing behind it.
  $("edit-input").addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    closeEditDialog();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    closeContextMenu();
    // An open title-bar menu lies above everything else: the press closes only the menu.
    if (menuOpen()) {
      closeMenus();
      return;
    }
    // One press closes at most one thing, the topmost first.
    if (selectMode) {
      if (tagPickerOpen()) closeTagPicker();
      else if (ratePickerOpen()) closeRatePicker();
      else if (confirmOpen()) closeConfirmDialog();
      else if (editOpen()) closeEditDialog();
      else if (previewOpen()) closePreview();
      else setSelectMode(false);
    } else if (previewOpen()) {
      closePreview();
    }
  });
}
