// The confirm dialog: one question at a time, its action run on OK with the dialog gone. The
// selection bar hides while it is open.
import { setSelectionBarVisible } from "./grid/selection.js";
import { $ } from "./page.js";

const confirmEl = {
  overlay: $("confirm-overlay"),
  text: $("confirm-text"),
  cancel: $("confirm-cancel"),
  ok: $("confirm-ok"),
};

let confirmCallback = null;

export function confirmDialog(message, onOk) {
  confirmEl.text.textContent = message;
  confirmCallback = onOk;
  confirmEl.overlay.hidden = false;
  setSelectionBarVisible(false);
}

export const confirmOpen = () => !confirmEl.overlay.hidden;

export function closeConfirmDialog() {
  confirmCallback = null;
  confirmEl.overlay.hidden = true;
  setSelectionBarVisible(true);
}

export function installConfirmDialog() {
  // OK closes first, so the action runs with the dialog gone.
  confirmEl.ok.addEventListener("click", () => {
    const callback = confirmCallback;
    closeConfirmDialog();
    if (callback) callback();
  });
  confirmEl.cancel.addEventListener("click", closeConfirmDialog);
  confirmEl.overlay.addEventListener("click", (event) => {
    if (event.target === confirmEl.overlay) closeConfirmDialog();
  });
}
