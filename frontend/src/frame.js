// The frame around the views: the sidebar with its navigation, the icon bar of the grid views,
// and which view is shown.
import { t } from "../i18n.js";
import { $, nextFrame, readStorage, writeStorage } from "./page.js";

export const el = {
  sidebar: $("sidebar"),
  sidebarIndicator: $("sidebar-indicator"),
  sidebarToggle: $("sidebar-toggle"),
  navPhotos: $("nav-photos"),
  navFolders: $("nav-folders"),
  navTags: $("nav-tags"),
  navSettings: $("nav-settings"),
  iconbar: $("iconbar"),
  galleryView: $("btn-gallery-view"),
  rejectsView: $("btn-rejects-view"),
  dupView: $("btn-dup-view"),
};

export const VIEWS = {
  photos: $("view-photos"),
  folders: $("view-folders"),
  tags: $("view-tags"),
  rejects: $("view-rejects"),
  duplicates: $("view-duplicates"),
  settings: $("view-settings"),
};
export const GRID_VIEWS = ["photos", "rejects", "duplicates"];

export function markPlatform() {
  if (navigator.userAgent.includes("Macintosh")) document.body.classList.add("platform-mac");
}

export const isVisible = (name) => !VIEWS[name].classList.contains("view--hidden");
export const visibleView = () => Object.keys(VIEWS).find(isVisible) || "photos";

// What a switch means for the views beyond the frame: `handler(name, gridVisibleBefore)`, in
// registration order, once the new view is shown.
const switchHandlers = [];

export function onViewSwitch(handler) {
  switchHandlers.push(handler);
}

export function updateSidebarIndicator() {
  const active = el.sidebar.querySelector(".sidebar__btn--active") || el.navPhotos;
  el.sidebarIndicator.style.transform = `translateY(${active.offsetTop + 6}px)`;
}

export function switchView(name) {
  const gridVisibleBefore = GRID_VIEWS.filter(isVisible);
  for (const [view, section] of Object.entries(VIEWS)) {
    section.classList.toggle("view--hidden", view !== name);
  }
  const onGrid = GRID_VIEWS.includes(name);
  const navFor = { folders: el.navFolders, tags: el.navTags, settings: el.navSettings };
  const activeNav = onGrid ? el.navPhotos : navFor[name];
  for (const btn of [el.navPhotos, el.navFolders, el.navTags, el.navSettings]) {
    btn.classList.toggle("sidebar__btn--active", btn === activeNav);
  }
  el.galleryView.classList.toggle("iconbar__btn--scoped", name === "photos");
  el.rejectsView.classList.toggle("iconbar__btn--scoped", name === "rejects");
  el.dupView.classList.toggle("iconbar__btn--scoped", name === "duplicates");
  el.iconbar.classList.toggle("iconbar--hidden", !onGrid);
  for (const handler of switchHandlers) handler(name, gridVisibleBefore);
  nextFrame(updateSidebarIndicator);
}

function applySidebar(open) {
  el.sidebar.classList.toggle("sidebar--open", open);
  el.sidebarToggle.querySelector(".sidebar__toggle-icon").textContent = open ? "◀" : "▶";
  el.sidebarToggle.title = t(open ? "sidebar.collapse" : "sidebar.expand");
  writeStorage("vorn-sidebar", open ? "1" : "0");
}

// Sets the sidebar's texts again for the state it is in.
export function refreshSidebar() {
  applySidebar(el.sidebar.classList.contains("sidebar--open"));
}

// The sidebar opens as it was left.
export function installSidebar() {
  applySidebar(readStorage("vorn-sidebar") !== "0");
  el.sidebarToggle.addEventListener("click", () =>
    applySidebar(!el.sidebar.classList.contains("sidebar--open")),
  );
}
