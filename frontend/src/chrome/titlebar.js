// The title bar of the frameless window: the window buttons, dragging, and the app, view and
// help menus.
import { t } from "../../i18n.js";
import { reportJs, shell } from "../bridge.js";
import { visibleView } from "../frame.js";
import { $, openInBrowser } from "../page.js";
import { showDuplicatesView } from "../views/duplicates.js";
import { importFolderFlow } from "../views/folders.js";
import { showPhotosView } from "../views/photos/index.js";
import { showRejectsView } from "../views/rejects.js";

const titleEl = {
  titlebar: $("titlebar"),
  winMin: $("btn-win-min"),
  winMax: $("btn-win-max"),
  winClose: $("btn-win-close"),
};

// The Help menu's page; only https addresses may be opened.
const HELP_URL = "https://vorn.app/";

function windowCall(run) {
  Promise.resolve()
    .then(run)
    .catch((error) => reportJs("titlebar", error));
}

export async function refreshMaxButton() {
  let maximized;
  try {
    maximized = await shell.window.isMaximized();
  } catch {
    return;
  }
  // SVG elements have no `hidden` property: only the attribute hides them.
  titleEl.winMax.querySelector(".titlebar__max-icon").toggleAttribute("hidden", maximized);
  titleEl.winMax.querySelector(".titlebar__restore-icon").toggleAttribute("hidden", !maximized);
  const label = t(maximized ? "titlebar.restore" : "titlebar.maximize");
  titleEl.winMax.title = label;
  titleEl.winMax.setAttribute("aria-label", label);
}

const MENUS = [
  { button: $("btn-app-menu"), panel: $("app-menu-panel") },
  { button: $("btn-app-menu-view"), panel: $("app-menu-view-panel") },
  { button: $("btn-app-menu-help"), panel: $("app-menu-help-panel") },
];
const VIEW_MENU_ITEMS = {
  photos: $("app-menu-view-gallery"),
  rejects: $("app-menu-view-rejects"),
  duplicates: $("app-menu-view-dups"),
};

export const menuOpen = () => MENUS.some((menu) => !menu.panel.hidden);

function setMenuOpen(menu, open) {
  menu.panel.hidden = !open;
  menu.button.classList.toggle("titlebar__menu-btn--open", open);
}

export function closeMenus() {
  for (const menu of MENUS) setMenuOpen(menu, false);
}

function toggleMenu(menu) {
  const open = menu.panel.hidden;
  for (const other of MENUS) setMenuOpen(other, other === menu && open);
  if (open && menu.panel.id === "app-menu-view-panel") {
    const shown = visibleView();
    for (const [view, item] of Object.entries(VIEW_MENU_ITEMS)) {
      item.classList.toggle("titlebar__menu-item--active", view === shown);
    }
  }
}

export function installTitlebar() {
  titleEl.winMin.addEventListener("click", () => windowCall(() => shell.window.minimize()));
  titleEl.winMax.addEventListener("click", () => windowCall(() => shell.window.toggleMaximize()));
  titleEl.winClose.addEventListener("click", () => windowCall(() => shell.window.close()));
  Promise.resolve()
    .then(() => shell.window.onResized(refreshMaxButton))
    .catch((error) => console.error("onResized:", error));
  refreshMaxButton();

  // The window has no system frame: a press on the title bar's free area moves the window.
  const drag = titleEl.titlebar.querySelector("[data-vorn-drag-region]");
  drag.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.target.closest("button")) return;
    if (event.detail === 2) windowCall(() => shell.window.toggleMaximize());
    else windowCall(() => shell.window.startDragging());
  });

  for (const menu of MENUS) {
    menu.button.addEventListener("click", () => toggleMenu(menu));
  }
  // Taken on its way down, so that controls keeping their clicks to themselves close menus too.
  document.addEventListener(
    "click",
    (event) => {
      for (const menu of MENUS) {
        if (!menu.button.contains(event.target) && !menu.panel.contains(event.target)) {
          setMenuOpen(menu, false);
        }
      }
    },
    true,
  );
  $("app-menu-import").addEventListener("click", () => {
    closeMenus();
    importFolderFlow();
  });
  $("app-menu-quit").addEventListener("click", () => {
    closeMenus();
    windowCall(() => shell.window.close());
  });
  VIEW_MENU_ITEMS.photos.addEventListener("click", () => {
    closeMenus();
    showPhotosView();
  });
  VIEW_MENU_ITEMS.rejects.addEventListener("click", () => {
    closeMenus();
    showRejectsView();
  });
  VIEW_MENU_ITEMS.duplicates.addEventListener("click", () => {
    closeMenus();
    showDuplicatesView();
  });
  $("app-menu-help-website").addEventListener("click", () => {
    closeMenus();
    openInBrowser(HELP_URL, "menu", t("menu.websiteFailed", { url: HELP_URL }));
  });
}
