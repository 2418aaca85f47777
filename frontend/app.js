// The VORN interface: one module over the static page of index.html. It reaches the backend
// only through the shell's bridge (window.__VORN_SHELL__), fills and shows the page's elements,
// and keeps its state in module variables. Each view has one section below, from its element
// references to its reactions to the backend's events and to a language change; the shared
// pieces around them are kept small.
import {
  t,
  setLanguage,
  initI18n,
  currentLang,
  applyStaticI18n,
  onLanguageChange,
} from "./i18n.js";

// ---- the shell and the backend's commands -------------------------------------------------------

const shell = window.__VORN_SHELL__;

// Calls a backend command; a command without arguments is called without an object. A bridge
// that throws synchronously becomes a rejected promise like any failed command.
function invoke(cmd, args) {
  try {
    return args === undefined ? shell.invoke(cmd) : shell.invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

const REPORT_LIMIT = 500;

// Fire and forget: a report that fails is dropped, so reporting can never loop on itself.
function reportJs(kind, message) {
  try {
    window.__VORN_SHELL__
      .invoke("report_js_event", { kind, message: String(message).slice(0, REPORT_LIMIT) })
      .catch(() => {});
  } catch {
    // No bridge at all: nothing to report to.
  }
}

// Every command the page calls, under its backend name; the views call these wrappers only.
const command = {
  getPhotos: (folderId) => invoke("get_photos", { folderId }),
  search: (query, mode) => invoke("search", { query, mode }),
  searchFiles: (query) => invoke("search_files", { query }),
  getThumbnail: (path) => invoke("get_thumbnail", { path }),
  getLensList: () => invoke("get_lens_list"),
  getFolderTree: () => invoke("get_folder_tree"),
  findDuplicates: (scope) => invoke("find_duplicates", { scope }),
  computeRejectMetrics: () => invoke("compute_reject_metrics"),
  getFolders: () => invoke("get_folders"),
  addFolder: (path) => invoke("add_folder", { path }),
  removeFolder: (id) => invoke("remove_folder", { id }),
  scanFolders: () => invoke("scan_folders"),
  getAllTags: () => invoke("get_all_tags"),
  getFileTags: (fileId) => invoke("get_file_tags", { fileId }),
  updateTags: (fileId, tags) => invoke("update_tags", { fileId, tags }),
  setRating: (fileId, rating) => invoke("set_rating", { fileId, rating }),
  setRatingFiles: (fileIds, rating) => invoke("set_rating_files", { fileIds, rating }),
  addTagsToFiles: (fileIds, tags) => invoke("add_tags_to_files", { fileIds, tags }),
  clearTagsFromFiles: (fileIds) => invoke("clear_tags_from_files", { fileIds }),
  toggleColorTag: (fileIds, color) => invoke("toggle_color_tag", { fileIds, color }),
  exportFiles: (fileIds, destDir) => invoke("export_files", { fileIds, destDir }),
  deleteFiles: (fileIds) => invoke("delete_files", { fileIds }),
  revealInFolder: (path) => invoke("reveal_in_folder", { path }),
  setWallpaper: (path) => invoke("set_wallpaper", { path }),
  getCustomTags: () => invoke("get_custom_tags"),
  addCustomTag: (name, threshold) => invoke("add_custom_tag", { name, threshold }),
  deleteCustomTag: (id) => invoke("delete_custom_tag", { id }),
  clearAllTags: () => invoke("clear_all_tags"),
  runAiTagging: (tagIds) => invoke("run_ai_tagging", { tagIds }),
  getAiStatus: () => invoke("get_ai_status"),
  setAiProvider: (provider) => invoke("set_ai_provider", { provider }),
  getSetting: (key) => invoke("get_setting", { key }),
  setSetting: (key, value) => invoke("set_setting", { key, value }),
  setDebugMode: (enabled) => invoke("set_debug_mode", { enabled }),
  getLogs: (limit) => invoke("get_logs", { limit }),
  reportRenderer: (renderer) => invoke("report_renderer", { renderer }),
  clearCache: () => invoke("clear_cache"),
  restartApp: () => invoke("restart_app"),
  checkUpdate: () => invoke("check_update"),
};

// ---- reporting page failures to the backend log -------------------------------------------------

window.addEventListener("error", (event) => {
  const message = event.message || (event.error !== undefined ? event.error : "");
  reportJs("error", `${message} @ ${event.filename || "?"}:${event.lineno || "?"}`);
});
window.addEventListener("unhandledrejection", (event) => {
  const reason = event.reason;
  const text = (reason && (reason.stack || reason.message)) || reason || String(reason);
  reportJs("rejection", text);
});

// ---- page helpers: errors, elements, toasts, stored preferences ---------------------------------

// The text of a failure: a command's refusal comes as a string, a page fault as an Error.
const errorText = (error) =>
  typeof error === "string" ? error : error && error.message ? error.message : String(error);

// Failures of actions the user started: the error text, unchanged, in the native message box.
function alertError(error) {
  const text = errorText(error);
  Promise.resolve()
    .then(() => shell.dialog.message(text))
    .catch((failure) => console.error("message box:", failure, text));
}

// A new element of `className`; `text` (optional) is set as text, never as markup.
function element(tag, className, text) {
  const made = document.createElement(tag);
  made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function toast(message) {
  const el = element("div", "toast", message);
  document.body.appendChild(el);
  setTimeout(() => el.remove(), 2200);
}

function readStorage(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Preferences are a convenience; the page works without them.
  }
}

const nextFrame = (fn) => requestAnimationFrame(() => fn());

// ---- the page's frame and shared state ----------------------------------------------------------

const $ = (id) => document.getElementById(id);
// The frame around the views: title bar, sidebar, icon bar and the shared overlays.
const el = {
  titlebar: $("titlebar"),
  winMin: $("btn-win-min"),
  winMax: $("btn-win-max"),
  winClose: $("btn-win-close"),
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
  confirmOverlay: $("confirm-overlay"),
  confirmText: $("confirm-text"),
  confirmCancel: $("confirm-cancel"),
  confirmOk: $("confirm-ok"),
  updateBanner: $("update-banner"),
  updateText: $("update-text"),
  updateDownload: $("btn-update-download"),
  updateLater: $("btn-update-later"),
};

const VIEWS = {
  photos: $("view-photos"),
  folders: $("view-folders"),
  tags: $("view-tags"),
  rejects: $("view-rejects"),
  duplicates: $("view-duplicates"),
  settings: $("view-settings"),
};
const GRID_VIEWS = ["photos", "rejects", "duplicates"];

if (navigator.userAgent.includes("Macintosh")) document.body.classList.add("platform-mac");

// Whether cards show their AI score; the settings' debug switch sets it.
let debugMode = false;

const isVisible = (name) => !VIEWS[name].classList.contains("view--hidden");
const visibleView = () => Object.keys(VIEWS).find(isVisible) || "photos";

// ---- backend events -----------------------------------------------------------------------------

const num = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The views' reactions to the backend's events, by event name, in registration order.
const backendReactions = new Map();

// Registers `reaction(payload, earlier)` for the backend event `name`. The reactions to one
// event all start at once, in registration order, so every view drops what went stale before
// any reload answers. `earlier` settles once the reactions registered before have (one that
// returns nothing is not waited for), for a reload that must not overlap theirs.
function reactTo(name, reaction) {
  if (!backendReactions.has(name)) backendReactions.set(name, []);
  backendReactions.get(name).push(reaction);
}

function listenToBackend() {
  for (const [name, reactions] of backendReactions) {
    const dispatch = (payload) => {
      let earlier = Promise.resolve();
      for (const reaction of reactions) earlier = reaction(payload, earlier) ?? earlier;
    };
    Promise.resolve()
      .then(() => shell.listen(name, (event) => dispatch(event.payload || {})))
      .catch((error) => console.error(`listen ${name}:`, error));
  }
}

// ---- language -----------------------------------------------------------------------------------

// Registered before any view's hook, so the page's static texts are in place before the views
// set their own.
onLanguageChange(() => {
  applyStaticI18n();
  initTheme();
  nextFrame(updateSidebarIndicator);
  // Texts the script sets itself follow the language too.
  applySidebar(el.sidebar.classList.contains("sidebar--open"));
  refreshMaxButton();
});

// ---- views and navigation -----------------------------------------------------------------------

function updateSidebarIndicator() {
  const active = el.sidebar.querySelector(".sidebar__btn--active") || el.navPhotos;
  el.sidebarIndicator.style.transform = `translateY(${active.offsetTop + 6}px)`;
}

function switchView(name) {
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
  gridViewsSwitched(name, gridVisibleBefore);
  nextFrame(updateSidebarIndicator);
}

function applySidebar(open) {
  el.sidebar.classList.toggle("sidebar--open", open);
  el.sidebarToggle.querySelector(".sidebar__toggle-icon").textContent = open ? "◀" : "▶";
  el.sidebarToggle.title = t(open ? "sidebar.collapse" : "sidebar.expand");
  writeStorage("vorn-sidebar", open ? "1" : "0");
}

// The sidebar opens as it was left.
function installSidebar() {
  applySidebar(readStorage("vorn-sidebar") !== "0");
  el.sidebarToggle.addEventListener("click", () =>
    applySidebar(!el.sidebar.classList.contains("sidebar--open")),
  );
}

// ---- confirm dialog -----------------------------------------------------------------------------

let confirmCallback = null;

function confirmDialog(message, onOk) {
  el.confirmText.textContent = message;
  confirmCallback = onOk;
  el.confirmOverlay.hidden = false;
  setSelectionBarVisible(false);
}

function closeConfirmDialog() {
  confirmCallback = null;
  el.confirmOverlay.hidden = true;
  setSelectionBarVisible(true);
}

function installConfirmDialog() {
  // OK closes first, so the action runs with the dialog gone.
  el.confirmOk.addEventListener("click", () => {
    const callback = confirmCallback;
    closeConfirmDialog();
    if (callback) callback();
  });
  el.confirmCancel.addEventListener("click", closeConfirmDialog);
  el.confirmOverlay.addEventListener("click", (event) => {
    if (event.target === el.confirmOverlay) closeConfirmDialog();
  });
}

// ---- photos view --------------------------------------------------------------------------------
// The photos grid with its search, filters, side panel, multi-select bar, card actions and
// preview. The grid, filter and selection machinery serves the rejects and duplicates grids too.

const photoEl = {
  panelTree: $("btn-panel-tree"),
  panelTag: $("btn-panel-tag"),
  panelColors: $("btn-panel-colors"),
  panelEraser: $("btn-panel-eraser"),
  sidePanel: $("side-panel"),
  panelResizer: $("panel-resizer"),
  searchInput: $("search-input"),
  semanticInput: $("semantic-search-input"),
  searchMode: $("search-mode"),
  colorFilter: $("color-filter"),
  colorFilterDots: $("color-filter-dots"),
  colorFilterLens: $("color-filter-lens"),
  focalMin: $("filter-focal-min"),
  focalMax: $("filter-focal-max"),
  ratingPanel: $("rating-panel"),
  ratingItems: $("rating-panel-items"),
  selectModeButtons: [$("btn-select-mode"), $("btn-select-mode-rejects"), $("btn-dup-select")],
  grids: [$("photo-grid"), $("reject-grid"), $("dup-grid")],
  photoGrid: $("photo-grid"),
  photoStatus: $("photo-status"),
  selectionBar: $("selection-bar"),
  selectionBarSecondary: $("selection-bar-secondary"),
  selectionCancel: $("btn-selection-cancel"),
  selectionCount: $("selection-count"),
  selectionColorDots: $("selection-color-dots"),
  selectionTag: $("btn-selection-tag"),
  selectionRate: $("btn-selection-rate"),
  selectionDelete: $("btn-selection-delete"),
  selectionClearTags: $("btn-selection-clear-tags"),
  selectionExport: $("btn-selection-export"),
  previewOverlay: $("preview-overlay"),
  previewClose: $("preview-close"),
  previewName: $("preview-name"),
  previewImg: $("preview-img"),
  previewError: $("preview-error"),
  previewMeta: $("preview-meta"),
  editOverlay: $("edit-overlay"),
  editChips: $("edit-chips"),
  editSuggest: $("edit-suggest"),
  editInput: $("edit-input"),
  editCancel: $("edit-cancel"),
  editSave: $("edit-save"),
  tagpickOverlay: $("tagpick-overlay"),
  tagpickSearch: $("tagpick-search"),
  tagpickList: $("tagpick-list"),
  tagpickCancel: $("tagpick-cancel"),
  rateOverlay: $("rate-overlay"),
  ratePicker: $("rate-picker"),
  rateCancel: $("rate-cancel"),
};

// Which of the photos and rejects views was shown last.
let lastGridView = "photos";
let selectMode = false;

const photoSearchActive = () =>
  photoEl.searchInput.value.trim() !== "" || photoEl.semanticInput.value.trim() !== "";

// ---- photos view: side panel --------------------------------------------------------------------

const SIDE_PANEL_WIDTH_KEY = "vorn-sidepanel-w";
const SIDE_PANEL_MIN_WIDTH = 120;
const SIDE_PANEL_MAX_WIDTH = 560;
let sidePanelBtn = null; // the icon-bar button whose panel is open
let sideMode = null; // null, "tree", "tags", "colors" or "eraser"
let sideTag = null;
let sideColor = null;
let sidePanelWidth = readPanelWidth();
let treeCache = null;
const treeExpanded = new Set();

function readPanelWidth() {
  const stored = Number.parseInt(readStorage(SIDE_PANEL_WIDTH_KEY), 10);
  return Number.isFinite(stored) ? stored : 190;
}

function closePanelBox() {
  photoEl.sidePanel.classList.remove("sidepanel--open");
  photoEl.panelResizer.classList.remove("panel-resizer--on");
  if (sidePanelBtn) sidePanelBtn.classList.remove("iconbar__btn--active");
  sidePanelBtn = null;
}

// Leaving the grid views closes the panel and ends its mode; the scope and choices stay.
function closeSidePanel() {
  closePanelBox();
  photoEl.panelEraser.classList.remove("iconbar__btn--active");
  sideMode = null;
}

function toggleSidePanel(btn, mode) {
  if (sideMode === "eraser") photoEl.panelEraser.classList.remove("iconbar__btn--active");
  if (btn === sidePanelBtn) {
    closePanelBox();
    sideMode = null;
    return;
  }
  if (sidePanelBtn) sidePanelBtn.classList.remove("iconbar__btn--active");
  photoEl.sidePanel.classList.add("sidepanel--open");
  photoEl.sidePanel.style.setProperty("--sp-w", `${sidePanelWidth}px`);
  photoEl.panelResizer.classList.add("panel-resizer--on");
  btn.classList.add("iconbar__btn--active");
  sidePanelBtn = btn;
  sideMode = mode;
  renderSidePanel(mode);
}

// The eraser has no panel: it closes an open one.
function toggleEraser() {
  if (sideMode === "eraser") {
    photoEl.panelEraser.classList.remove("iconbar__btn--active");
    sideMode = null;
    return;
  }
  closePanelBox();
  sideMode = "eraser";
  photoEl.panelEraser.classList.add("iconbar__btn--active");
}

function sideItem(text, active, onClick) {
  const item = element("button", "sidepanel__item", text);
  item.type = "button";
  item.classList.toggle("sidepanel__item--active", active);
  item.addEventListener("click", onClick);
  return item;
}

// Each render counts; one whose answer arrives after a later render began draws nothing, so a
// quick switch of modes never mixes two panels.
let sidePanelRound = 0;

async function renderSidePanel(mode) {
  const round = ++sidePanelRound;
  const superseded = () => round !== sidePanelRound;
  photoEl.sidePanel.replaceChildren();
  if (mode === "tags") {
    let names;
    try {
      names = await command.getAllTags();
    } catch (error) {
      reportJs("side-tags", error);
      names = [];
    }
    if (superseded()) return;
    if (names.length === 0) {
      photoEl.sidePanel.replaceChildren(element("div", "sidepanel__empty", t("sidepanel.noTags")));
      return;
    }
    photoEl.sidePanel.replaceChildren(
      ...names.map((name) => {
        const item = sideItem(name, name === sideTag, () => {
          sideTag = sideTag === name ? null : name;
          renderSidePanel("tags");
        });
        item.title = name;
        return item;
      }),
    );
  } else if (mode === "colors") {
    photoEl.sidePanel.replaceChildren(
      ...COLOR_ORDER.map((color) => {
        const item = sideItem("", color === sideColor, () => {
          sideColor = sideColor === color ? null : color;
          renderSidePanel("colors");
        });
        item.append(colorDot(color), element("span", "sidepanel__label", t(`colors.${color}`)));
        return item;
      }),
    );
  } else if (mode === "tree") {
    await renderTree(superseded);
  }
}

function chooseScope(scope) {
  folderScope = scope;
  syncTreeIcon();
  loadPhotos();
  if (isVisible("duplicates")) loadDuplicates();
  renderSidePanel("tree");
}

// A root is named by its whole path, which differs from its neighbours' at the end: a long one
// is cut at the start so that its last folders stay in view.
function rootLabel(path) {
  const label = element("span", "sidepanel__label sidepanel__label--root");
  const text = element("span", "", path);
  text.dir = "ltr";
  label.appendChild(text);
  return label;
}

function treeNode(node, depth) {
  const nodes = [];
  const row = element("div", "sidepanel__row");
  const children = node.children || [];
  const expanded = treeExpanded.has(node.path);
  let kids = null;
  if (children.length > 0) {
    const tri = element("button", "sidepanel__tri", "▶");
    tri.type = "button";
    tri.classList.toggle("sidepanel__tri--open", expanded);
    tri.title = t(expanded ? "sidepanel.collapse" : "sidepanel.expand");
    tri.addEventListener("click", (event) => {
      event.stopPropagation();
      const open = kids.hidden;
      kids.hidden = !open;
      tri.classList.toggle("sidepanel__tri--open", open);
      tri.title = t(open ? "sidepanel.collapse" : "sidepanel.expand");
      if (open) treeExpanded.add(node.path);
      else treeExpanded.delete(node.path);
    });
    row.appendChild(tri);
  } else {
    row.appendChild(element("span", "sidepanel__tri-spacer"));
  }
  const active = folderScope !== null && folderScope.path === node.path;
  const item = sideItem("", active, () => chooseScope({ rootId: node.root_id, path: node.path }));
  item.classList.add("sidepanel__item--tree");
  item.style.paddingLeft = `${4 + 10 * depth}px`;
  item.title = node.path;
  const label = depth === 0 ? rootLabel(node.name) : element("span", "sidepanel__label", node.name);
  item.appendChild(label);
  if (node.count > 0) {
    const count = element("span", "sidepanel__count", String(node.count));
    count.title = t("folders.count", { count: node.count });
    item.appendChild(count);
  }
  row.appendChild(item);
  nodes.push(row);
  if (children.length > 0) {
    kids = element("div", "sidepanel__kids");
    kids.hidden = !expanded;
    for (const child of children) kids.append(...treeNode(child, depth + 1));
    nodes.push(kids);
  }
  return nodes;
}

async function renderTree(superseded) {
  const all = sideItem(t("sidepanel.all"), folderScope === null, () => chooseScope(null));
  photoEl.sidePanel.replaceChildren(all);
  if (treeCache === null) {
    try {
      treeCache = await command.getFolderTree();
    } catch (error) {
      reportJs("side-tree", error);
      return;
    }
  }
  if (superseded()) return;
  for (const root of treeCache) photoEl.sidePanel.append(...treeNode(root, 0));
}

// Drops the cached tree; an open tree panel is drawn again (its expansion stays).
function markTreeDirty() {
  treeCache = null;
  if (sideMode === "tree" && sidePanelBtn) renderSidePanel("tree");
}

// The quick-tag panel lists every tag name: each change of that list redraws an open one.
function tagNamesChanged() {
  if (sideMode === "tags" && sidePanelBtn) renderSidePanel("tags");
}

function syncTreeIcon() {
  photoEl.panelTree.classList.toggle("iconbar__btn--scoped", folderScope !== null);
}

function installPanelResizer() {
  photoEl.panelResizer.addEventListener("mousedown", (event) => {
    if (!photoEl.sidePanel.classList.contains("sidepanel--open")) return;
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const startWidth = sidePanelWidth;
    photoEl.sidePanel.classList.add("sidepanel--resizing");
    const move = (e) => {
      const width = startWidth + e.clientX - startX;
      sidePanelWidth = Math.min(Math.max(width, SIDE_PANEL_MIN_WIDTH), SIDE_PANEL_MAX_WIDTH);
      photoEl.sidePanel.style.setProperty("--sp-w", `${sidePanelWidth}px`);
    };
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      photoEl.sidePanel.classList.remove("sidepanel--resizing");
      writeStorage(SIDE_PANEL_WIDTH_KEY, String(sidePanelWidth));
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  });
}

// ---- photos view: search and filters ------------------------------------------------------------

const SEARCH_DELAY_MS = 500;
let searchTimer = null;
// The tree panel's folder scope: {rootId, path} of a folder-tree node, or null for all photos.
let folderScope = null;
// The filters shared by the photos, rejects and duplicates views.
const activeColorFilters = new Set();
const activeLensFilters = new Set();
let focalMin = null;
let focalMax = null;
const activeRatings = new Set();

// Keeps the photos inside the scope's folder: the path must continue at a folder boundary, so a
// scope of D:\Photos\2023 keeps neither D:\Photos\2023-old nor anything outside it.
function inFolderScope(photos) {
  if (!folderScope) return photos;
  const scope = folderScope.path;
  const isSeparator = (c) => c === "\\" || c === "/";
  return photos.filter(
    (photo) =>
      photo.path.startsWith(scope) &&
      (isSeparator(scope.slice(-1)) || isSeparator(photo.path.charAt(scope.length))),
  );
}

function applyFilters(photos) {
  return photos.filter((photo) => {
    if (activeColorFilters.size > 0 && !(photo.colors || []).some((c) => activeColorFilters.has(c)))
      return false;
    if (activeLensFilters.size > 0) {
      const lens = (photo.lens || "").trim();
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

function hasActiveFilters() {
  return (
    activeColorFilters.size > 0 ||
    activeLensFilters.size > 0 ||
    activeRatings.size > 0 ||
    focalMin !== null ||
    focalMax !== null
  );
}

function scheduleSearch() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(runSearch, SEARCH_DELAY_MS);
}

// Search results always go to the photos grid, with a fresh scroll position.
function showSearchResult(photos) {
  allPhotos = inFolderScope(photos);
  renderPhotos(applyFilters(allPhotos), { scrollTop: 0 }, GRID_RECORDS.photos);
}

async function runSearch() {
  const text = photoEl.semanticInput.value.trim();
  const name = photoEl.searchInput.value.trim();
  const mode = photoEl.searchMode.value;
  if (text !== "") {
    let photos;
    try {
      photos = await command.search(text, mode);
    } catch (error) {
      console.error("search:", error);
      const notReady = mode === "semantic" && errorText(error).includes("not ready");
      // The empty grid says why the AI cannot search instead of suggesting to add photos.
      const emptyText = notReady ? await aiNotReadyText() : undefined;
      renderPhotos([], { scrollTop: 0, emptyText }, GRID_RECORDS.photos);
      let status = "search.tag.error";
      if (mode === "semantic") {
        status = notReady ? "search.semantic.unavailable" : "search.semantic.error";
      }
      photoEl.photoStatus.textContent = t(status);
      return;
    }
    showSearchResult(photos);
  } else if (name === "") {
    await loadPhotos();
  } else {
    try {
      showSearchResult(await command.searchFiles(name));
    } catch (error) {
      console.error("search_files:", error);
    }
  }
}

// Why the AI cannot search, from the model status: still loading, or the models' error together
// with what the user can do about it.
async function aiNotReadyText() {
  let status = "";
  try {
    status = String(await command.getAiStatus());
  } catch (error) {
    console.error("get_ai_status:", error);
  }
  if (!status.startsWith("degraded")) {
    return t("search.semantic.notReady", { reason: t("search.semantic.loading") });
  }
  const reason = status.replace(/^degraded:\s*/, "");
  return `${t("search.semantic.notReady", { reason })}\n${t("settings.modelErrorHint")}`;
}

// Filter panel and rating panel: one of each for the page, opened under the button that asked.
const COLOR_ORDER = ["red", "orange", "yellow", "green", "blue", "purple", "reject"];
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

// A colour label's dot; "reject" is drawn as a ring with a cross, the others filled.
function colorDot(color) {
  const dot = element("button", "color-dot color-dot--filter");
  dot.type = "button";
  if (color === "reject") dot.classList.add("color-dot--reject");
  else dot.style.background = COLOR_HEX[color];
  dot.title = t(`colors.${color}`);
  return dot;
}

// Re-applies the filters without a backend call, scroll kept.
function refreshCurrentView() {
  if (isVisible("photos")) renderPhotos(applyFilters(allPhotos));
  else if (isVisible("rejects")) renderRejectsList(applyRejectConds(applyFilters(allRejects)));
  else if (isVisible("duplicates")) renderDupGroups();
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

function toggleIn(set, value) {
  if (set.has(value)) set.delete(value);
  else set.add(value);
}

function renderFilterDots(pulsed) {
  photoEl.colorFilterDots.replaceChildren(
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
    photoEl.colorFilterLens.replaceChildren(
      element("div", "filter-lens__empty", t("photos.filterLensEmpty")),
    );
  } else {
    photoEl.colorFilterLens.replaceChildren(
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
  const min = read(photoEl.focalMin);
  focalMin = min === null ? null : Math.max(0, min);
  focalMax = read(photoEl.focalMax);
  updateFilterButton();
  refreshCurrentView();
}

function renderRatingPanel() {
  photoEl.ratingItems.replaceChildren(
    ...[0, 1, 2, 3, 4, 5].map((n) => {
      const label = n === 0 ? t("photos.ratingNone") : "★".repeat(n);
      return checkItem("rating-panel__item", activeRatings.has(n), label, () => {
        toggleIn(activeRatings, n);
        filtersChanged();
      });
    }),
  );
}

// A panel line: a checkbox whose click stays inside the panel, so the panel stays open.
function checkItem(itemClass, checked, label, onChange) {
  const item = element("label", itemClass);
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = checked;
  box.addEventListener("click", (event) => event.stopPropagation());
  box.addEventListener("change", onChange);
  item.append(box, element("span", `${itemClass.split("__")[0]}__label`, label));
  return item;
}

function positionPanel(panel, button) {
  panel.hidden = false;
  const width = panel.offsetWidth || 240;
  const r = button.getBoundingClientRect();
  let left = Math.max(8, r.left);
  if (left + width > window.innerWidth - 8) left = Math.max(8, window.innerWidth - width - 8);
  panel.style.left = `${left}px`;
  panel.style.top = `${r.bottom + 6}px`;
}

// Empties every shared filter; the grid redraw that follows is the caller's.
function clearSharedFilters() {
  activeColorFilters.clear();
  activeLensFilters.clear();
  activeRatings.clear();
  focalMin = null;
  focalMax = null;
  photoEl.ratingPanel.hidden = true;
  photoEl.focalMin.value = "";
  photoEl.focalMax.value = "";
  renderFilterDots();
  renderRatingButtons();
  updateFilterButton();
}

// The filter, rating and reject-condition panels: at most one is open, as they share the space
// under the search bar. The rejects view adds its panel.
const POPOVERS = [photoEl.colorFilter, photoEl.ratingPanel];

// Each of `buttons` toggles `panel`; opening closes the other panels, draws it and puts it
// under the clicked button.
function togglePanelFrom(buttons, panel, draw) {
  for (const btn of buttons) {
    btn.addEventListener("click", (event) => {
      event.stopPropagation();
      if (!panel.hidden) {
        panel.hidden = true;
        return;
      }
      for (const other of POPOVERS) other.hidden = true;
      draw();
      positionPanel(panel, btn);
    });
  }
}

function installFilterPanels() {
  togglePanelFrom(FILTER_BUTTONS, photoEl.colorFilter, renderFilterLens);
  togglePanelFrom(RATING_BUTTONS, photoEl.ratingPanel, renderRatingPanel);
  photoEl.focalMin.addEventListener("input", readFocalBounds);
  photoEl.focalMax.addEventListener("input", readFocalBounds);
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
  document.addEventListener("click", (event) => {
    const outside = (node) => !node.contains(event.target);
    if (outside(photoEl.colorFilter) && outside(FILTER_BUTTONS[0])) {
      photoEl.colorFilter.hidden = true;
    }
    if (outside(photoEl.ratingPanel) && outside(RATING_BUTTONS[0]) && outside(RATING_BUTTONS[1])) {
      photoEl.ratingPanel.hidden = true;
    }
  });
}

// ---- photos view: grids and thumbnails ----------------------------------------------------------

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
const THUMB_MAX_INFLIGHT = 4;
const COLOR_HEX = {
  red: "#ff3b30",
  orange: "#ff9500",
  yellow: "#ffcc00",
  green: "#34c759",
  blue: "#0a84ff",
  purple: "#af52de",
};

// One render record per photo grid: the list it shows and how many of its cards exist (always
// the first ones, in order). The views scroll, not the grids.
const GRID_RECORDS = {
  photos: { grid: photoEl.photoGrid, scroller: VIEWS.photos, photos: [], renderedCount: 0 },
  rejects: { grid: $("reject-grid"), scroller: VIEWS.rejects, photos: [], renderedCount: 0 },
  duplicates: { grid: $("dup-grid"), scroller: VIEWS.duplicates, photos: [], renderedCount: 0 },
};
// The grid of the grid view shown last; grid operations without a named grid work on it.
let currentGrid = GRID_RECORDS.photos;
// The photos view's unfiltered result of its last load or search.
let allPhotos = [];

const cardsRemain = (record) => record.renderedCount < record.photos.length;

function cardsPerRow(record = currentGrid) {
  const width = record.grid.clientWidth || FALLBACK_GRID_WIDTH;
  return Math.max(
    1,
    Math.floor((width - GRID_SIDE_PADDING + GRID_GAP) / (CARD_WIDTH + GRID_GAP)),
  );
}

// Thumbnails: one queue for the whole page, served from the front, at most four calls at once.
// The cache maps a photo path to its thumbnail URL, or to "" when there is none.
let thumbQueue = [];
let thumbInFlight = 0;
const thumbSrcCache = new Map();

function showPlaceholder(img, photo) {
  if (!img.isConnected) return;
  const area = img.parentElement;
  const name = element("span", "card__thumb-name", photo.filename);
  area.classList.add("card__thumb--placeholder");
  img.replaceWith(name);
}

// Queues a thumbnail request at the front; true when a new request was queued. A card already
// served gets its image from the cache; one already queued is moved to the front, except for the
// first screen, which keeps its top-down order.
function enqueueThumb(img, photo) {
  if (thumbSrcCache.has(photo.path)) {
    const url = thumbSrcCache.get(photo.path);
    if (url) img.src = url;
    else showPlaceholder(img, photo);
    return false;
  }
  const queued = thumbQueue.findIndex((request) => request.photo.path === photo.path);
  if (queued >= 0) {
    if (!img._initial) thumbQueue.unshift(...thumbQueue.splice(queued, 1));
    return false;
  }
  if (img._initial) return false;
  thumbQueue.unshift({ img, photo });
  return true;
}

function setThumb(img, photo) {
  if (enqueueThumb(img, photo)) pumpThumbs();
}

function thumbnailUrl(path) {
  try {
    return shell.convertFileSrc(path) || "";
  } catch {
    return "";
  }
}

function pumpThumbs() {
  while (thumbInFlight < THUMB_MAX_INFLIGHT && thumbQueue.length > 0) {
    const { img, photo } = thumbQueue.shift();
    thumbInFlight += 1;
    command.getThumbnail(photo.path)
      .then(
        (answer) => {
          // An empty answer: the backend could not make one; the photo itself is never shown.
          const url = answer ? thumbnailUrl(answer) : "";
          thumbSrcCache.set(photo.path, url);
          if (!answer) showPlaceholder(img, photo);
          else if (url && img.isConnected) img.src = url;
        },
        (error) => {
          thumbSrcCache.set(photo.path, "");
          showPlaceholder(img, photo);
          reportJs("thumb-fail", `${photo.path}: ${error}`);
        },
      )
      .finally(() => {
        thumbInFlight -= 1;
        pumpThumbs();
      });
  }
}

// Cards entering the band around the viewport ask for their thumbnails, the latest first.
const thumbObserver = new IntersectionObserver(
  (entries) => {
    for (const entry of [...entries].reverse()) {
      const area = entry.target;
      if (entry.isIntersecting && area._img && area._photo) setThumb(area._img, area._photo);
    }
  },
  { root: null, rootMargin: "300px" },
);

function buildStars(photo) {
  const row = element("div", "card__stars");
  row.title = t("card.rating.title");
  const rating = photo.rating || 0;
  const stars = [];
  for (let n = 1; n <= 5; n += 1) {
    const star = element("span", "card__star", "★");
    star.title = t("card.rating.star", { n });
    star.classList.toggle("card__star--on", n <= rating);
    star.addEventListener("mouseenter", () => {
      stars.forEach((other, i) => other.classList.toggle("card__star--hover", i < n));
    });
    star.addEventListener("click", (event) => {
      event.stopPropagation();
      setPhotoRating(photo, n);
    });
    stars.push(star);
  }
  row.addEventListener("mouseleave", () => {
    for (const star of stars) star.classList.remove("card__star--hover");
  });
  row.append(...stars);
  return row;
}

function buildMeta(photo) {
  const meta = element("div", "card__meta");
  const row = element("div", "card__meta-row");
  const name = element("span", "card__meta-name", photo.filename);
  name.title = photo.path;
  const colors = element("span", "card__colors");
  fillColorDots(colors, photo);
  const edit = element("button", "card__edit", "✎");
  edit.type = "button";
  edit.title = t("card.edit.title");
  edit.addEventListener("click", (event) => {
    event.stopPropagation();
    openEditDialog(photo);
  });
  row.append(name, colors, edit);
  meta.appendChild(row);
  setTagLine(meta, photo);
  return meta;
}

// One dot per colour label; the reject mark has its own badge.
function fillColorDots(colors, photo) {
  colors.replaceChildren(
    ...(photo.colors || [])
      .filter((color) => color !== "reject")
      .map((color) => {
        const dot = element("span", "card__color");
        dot.style.background = COLOR_HEX[color] || "#888";
        dot.title = t(`colors.${color}`);
        return dot;
      }),
  );
}

function renderCardColors(card, photo) {
  const colors = card.querySelector(".card__colors");
  if (colors) fillColorDots(colors, photo);
}

// The tag line under the meta row: present exactly when the photo has tags.
function setTagLine(meta, photo) {
  const tags = photo.tags || [];
  let desc = meta.querySelector(".card__desc");
  if (tags.length === 0) {
    desc?.remove();
    return;
  }
  if (!desc) desc = meta.appendChild(element("div", "card__desc"));
  desc.textContent = tags.join(", ");
  desc.title = desc.textContent;
}

// A card and its thumbnail area with image and multi-select check, tied to `photo` both ways
// and observed for thumbnail loading.
function cardShell(photo, className, alt) {
  const card = element("div", className);
  const thumb = element("div", "card__thumb");
  const img = document.createElement("img");
  img.alt = alt;
  img.loading = "lazy";
  img.draggable = false;
  img.addEventListener("error", () => showPlaceholder(img, photo));
  thumb.append(img, element("div", "card__check"));
  thumb._img = img;
  thumb._photo = photo;
  thumbObserver.observe(thumb);
  card._img = img;
  card._photo = photo;
  photo._card = card;
  card.classList.toggle("card--selected", selectedIds.has(photo.id));
  return { card, thumb, img };
}

function buildCard(photo) {
  const { card, thumb, img } = cardShell(photo, "card", photo.filename);
  setRejectBadge(thumb, photo);
  if (debugMode && typeof photo.score === "number") {
    const score = element("div", "card__score", `AI ${photo.score.toFixed(3)}`);
    thumb.appendChild(score);
  }
  card.addEventListener("click", () => onCardClick(photo, img));
  card.append(thumb, buildStars(photo), buildMeta(photo));
  return card;
}

const isMarkedReject = (photo) => (photo.colors || []).includes("reject");

// The reject badge exists exactly while the photo carries the reject mark.
function setRejectBadge(thumb, photo) {
  const badge = thumb.querySelector(".card__reject");
  if (!isMarkedReject(photo)) {
    badge?.remove();
  } else if (!badge) {
    const reject = element("div", "card__reject", "✕");
    reject.title = t("colors.reject");
    thumb.appendChild(reject);
  }
}

// First matching rule wins: selection, then the side panel's tools, then the preview.
function onCardClick(photo, img) {
  if (selectMode) return bandJustEnded ? undefined : toggleSelect(photo);
  if (sideMode === "eraser") return applyEraser(photo);
  if (sideMode === "tags" && sideTag) return applySideTag(photo);
  if (sideMode === "colors" && sideColor) return applySideColor(photo);
  return openPreviewFrom(photo, img);
}

function openPreviewFrom(photo, img) {
  try {
    setThumb(img, photo);
  } catch (error) {
    reportJs("click", error);
  }
  return preview.open(photo);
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
  if (record === GRID_RECORDS.photos) {
    const total = record.photos.length;
    photoEl.photoStatus.textContent = cardsRemain(record)
      ? t("photos.status.partial", { shown: record.renderedCount, total })
      : t("photos.status.count", { count: total });
  }
}

// Renders chunks until the view is covered with a margin; a few chunks a frame.
function fillGridIfNeeded() {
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

function onGridScroll(record) {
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

// What an empty grid says. On the rejects grid the reject conditions narrow only when some of
// them are unchecked: all of them checked is the view itself, not a filter.
function emptyGridText(record) {
  if (record !== GRID_RECORDS.rejects) {
    return t(hasActiveFilters() ? "photos.filterEmpty" : "photos.empty");
  }
  const condsNarrow = activeRejectConds.size > 0 && activeRejectConds.size < REJECT_CONDS.length;
  return t(hasActiveFilters() || condsNarrow ? "photos.filterEmpty" : "rejects.empty");
}

// Gives `record` its new list and empties its grid.
function resetGrid(record, photos, renderedCount) {
  record.photos = photos;
  record.renderedCount = renderedCount;
  // The selection only ever holds photos the current grid lists, so no action reaches a photo
  // the user cannot see.
  if (record === currentGrid) {
    keepSelectedOf(photos);
    updateSelectionBar();
  }
  // Only this grid's cards are dropped; the other grids keep their requests and observation.
  thumbQueue = thumbQueue.filter((request) => !record.grid.contains(request.img));
  for (const area of record.grid.querySelectorAll(".card__thumb")) thumbObserver.unobserve(area);
  record.grid.replaceChildren();
}

// Renders `photos` into a grid (the current one unless named). `opts.scrollTop` scrolls there;
// without it the view keeps its position, so redraws after an edit never move it;
// `opts.emptyText` replaces what an empty grid says.
function renderPhotos(photos, opts = {}, record = currentGrid) {
  const view = record.scroller;
  const target = opts.scrollTop ?? view.scrollTop;
  resetGrid(record, photos, 0);

  if (photos.length === 0) {
    const empty = element("div", "empty", opts.emptyText ?? emptyGridText(record));
    record.grid.appendChild(empty);
    if (record === GRID_RECORDS.photos) {
      photoEl.photoStatus.textContent = t("photos.status.count", { count: 0 });
    }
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
function redrawCurrentGrid() {
  if (currentGrid === GRID_RECORDS.duplicates) renderDupGroups();
  else renderPhotos(currentGrid.photos);
}

// Loads the photos grid (in the background when another grid is the current one). The folder
// scope of the tree panel wins over `folderId`.
async function loadPhotos(folderId = null, opts = {}) {
  // The grid never drops a search the boxes still show: a plain reload runs that search again.
  if (folderId === null && photoSearchActive()) return runSearch();
  const scopeId = folderScope ? folderScope.rootId : folderId;
  let photos;
  try {
    photos = await command.getPhotos(scopeId ?? null);
  } catch (error) {
    console.error("get_photos:", error);
    return;
  }
  allPhotos = inFolderScope(photos);
  renderPhotos(applyFilters(allPhotos), opts, GRID_RECORDS.photos);
  nextFrame(fillGridIfNeeded);
}

// The first layout may come late: fill the photos grid again shortly after start, and watch it
// for about 6 s until its list is rendered whole or covers the view.
const FILL_RETRY_DELAYS_MS = [300, 1500];
const FILL_WATCH_INTERVAL_MS = 500;
const FILL_WATCH_RUNS = 12;

function startFillFallback() {
  for (const delay of FILL_RETRY_DELAYS_MS) setTimeout(fillGridIfNeeded, delay);
  let runs = 0;
  const watchdog = setInterval(() => {
    const record = GRID_RECORDS.photos;
    const view = record.scroller;
    const whole = record.photos.length > 0 && !cardsRemain(record);
    if (whole || view.scrollHeight > view.clientHeight) {
      clearInterval(watchdog);
      return;
    }
    fillGridIfNeeded();
    runs += 1;
    if (runs === FILL_WATCH_RUNS) clearInterval(watchdog);
  }, FILL_WATCH_INTERVAL_MS);
}

// ---- photos view: multi-select and batch actions ------------------------------------------------

const selectedIds = new Set();
let tagpickAll = [];
let bandJustEnded = false;
const BAND_MIN_MOVE_PX = 4;
const SCROLLBAR_ZONE_PX = 16;
const HINT_MS = 2500;
const PULSE_MS = 350;
const BATCH_BUTTONS = [
  photoEl.selectionTag,
  photoEl.selectionClearTags,
  photoEl.selectionRate,
  photoEl.selectionExport,
  photoEl.selectionDelete,
];

// The selectable cards of a grid: the duplicates grid holds them inside its group rows.
function gridCards(grid) {
  const cards = grid.classList.contains("dup-grid")
    ? grid.querySelectorAll(".dup-group .card")
    : grid.children;
  return [...cards].filter((card) => card._photo);
}

function markCards(grid) {
  for (const card of gridCards(grid)) {
    card.classList.toggle("card--selected", selectedIds.has(card._photo.id));
  }
}

function keepSelectedOf(photos) {
  if (selectedIds.size === 0) return;
  const listed = new Set(photos.map((photo) => photo.id));
  for (const id of [...selectedIds]) if (!listed.has(id)) selectedIds.delete(id);
}

// The selected photos' working copies in the current grid's list.
const selectedPhotos = () => currentGrid.photos.filter((photo) => selectedIds.has(photo.id));

function setSelectionBarVisible(visible) {
  photoEl.selectionBar.hidden = !(visible && selectMode);
  photoEl.selectionBarSecondary.hidden = !(visible && selectMode);
}

function setSelectMode(on) {
  if (selectMode === on) return;
  selectMode = on;
  renderSelectButtons();
  if (!on) selectedIds.clear();
  setSelectionBarVisible(true);
  for (const grid of photoEl.grids) {
    grid.classList.toggle("selecting", on);
    markCards(grid);
  }
  updateSelectionBar();
}

function renderSelectButtons() {
  for (const btn of photoEl.selectModeButtons) {
    btn.textContent = t(selectMode ? "photos.selectDone" : "photos.selectMode");
    btn.classList.toggle("searchbar__select--active", selectMode);
  }
}

function toggleSelect(photo) {
  toggleIn(selectedIds, photo.id);
  photo._card?.classList.toggle("card--selected", selectedIds.has(photo.id));
  updateSelectionBar();
}

function updateSelectionBar() {
  if (!selectMode) return;
  photoEl.selectionCount.textContent = t("photos.selectedCount", { count: selectedIds.size });
  for (const btn of BATCH_BUTTONS) btn.disabled = selectedIds.size === 0;
  photoEl.selectionDelete.hidden = !(isVisible("rejects") || isVisible("duplicates"));
}

function showSelectionHint(text) {
  const hint = element("div", "toast selection-toast", text);
  if (!photoEl.selectionBar.hidden) {
    const barTop = photoEl.selectionBar.getBoundingClientRect().top;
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

function renderSelectionDots() {
  photoEl.selectionColorDots.replaceChildren(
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

function setColor(photo, color, on) {
  const colors = photo.colors || [];
  if (on && !colors.includes(color)) photo.colors = [...colors, color];
  if (!on) photo.colors = colors.filter((c) => c !== color);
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
  photoEl.tagpickSearch.value = "";
  renderTagPickList();
  showBarDialog(photoEl.tagpickOverlay);
  photoEl.tagpickSearch.focus();
}

function renderTagPickList() {
  const needle = photoEl.tagpickSearch.value.trim().toLowerCase();
  const names = tagpickAll.filter((name) => name.toLowerCase().includes(needle));
  if (names.length === 0) {
    const key = tagpickAll.length === 0 ? "tags.pickEmpty" : "tags.pickNoMatch";
    photoEl.tagpickList.replaceChildren(element("div", "tagpick-empty", t(key)));
    return;
  }
  photoEl.tagpickList.replaceChildren(
    ...names.map((name) => {
      const item = element("button", "tagpick-item", name);
      item.type = "button";
      item.addEventListener("click", () => tagSelection(name));
      return item;
    }),
  );
}

function closeTagPicker() {
  closeBarDialog(photoEl.tagpickOverlay);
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
  photoEl.ratePicker.replaceChildren(
    ...[1, 2, 3, 4, 5].map((n) => {
      const star = element("button", "rate-picker__star", "★");
      star.type = "button";
      star.title = t("card.rating.star", { n });
      star.addEventListener("click", () => rateSelection(n));
      return star;
    }),
  );
  showBarDialog(photoEl.rateOverlay);
}

async function rateSelection(rating) {
  closeBarDialog(photoEl.rateOverlay);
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
  await loadRejects();
  await loadPhotos();
  if (isVisible("duplicates")) await loadDuplicates();
  markCards(GRID_RECORDS.rejects.grid);
  updateSelectionBar();
}

function installSelection() {
  for (const btn of photoEl.selectModeButtons) {
    btn.addEventListener("click", () => setSelectMode(!selectMode));
  }
  photoEl.selectionCancel.addEventListener("click", () => setSelectMode(false));
  for (const grid of photoEl.grids) grid.addEventListener("mousedown", onGridMouseDown);
  photoEl.selectionTag.addEventListener("click", openTagPicker);
  photoEl.tagpickSearch.addEventListener("input", renderTagPickList);
  photoEl.tagpickCancel.addEventListener("click", closeTagPicker);
  photoEl.selectionRate.addEventListener("click", openRatePicker);
  photoEl.rateCancel.addEventListener("click", () => closeBarDialog(photoEl.rateOverlay));
  for (const overlay of [photoEl.tagpickOverlay, photoEl.rateOverlay]) {
    overlay.addEventListener("click", (event) => {
      if (event.target === overlay) closeBarDialog(overlay);
    });
  }
  photoEl.selectionClearTags.addEventListener("click", confirmClearTags);
  photoEl.selectionExport.addEventListener("click", exportSelection);
  photoEl.selectionDelete.addEventListener("click", confirmDelete);
  document.addEventListener("keydown", onSelectAllKey);
}

// ---- photos view: card actions, tag editing and preview -----------------------------------------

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
  if (activeRatings.size > 0) refreshCurrentView();
}

function renderCardStars(card, photo) {
  const rating = photo.rating || 0;
  card.querySelectorAll(".card__star").forEach((star, i) => {
    star.classList.toggle("card__star--on", i < rating);
  });
}

function renderCardMeta(card, photo) {
  const meta = card.querySelector(".card__meta");
  if (!meta) return;
  renderCardColors(card, photo);
  setTagLine(meta, photo);
}

function updateCardInPlace(photo) {
  const card = photo._card;
  if (!card) return;
  renderCardMeta(card, photo);
  const thumb = card.querySelector(".card__thumb");
  if (thumb) setRejectBadge(thumb, photo);
}

// Takes a photo's card out of a grid and its list, keeping the rendered count in step.
function dropCard(record, photo) {
  const index = record.photos.indexOf(photo);
  if (index < 0) return;
  record.photos = record.photos.filter((other) => other !== photo);
  if (index < record.renderedCount) record.renderedCount -= 1;
  photo._card?.remove();
}

// After a change on the rejects view a photo may no longer be a reject.
function dropIfNoLongerReject(photo) {
  if (applyRejectConds([photo]).length > 0) return false;
  dropCard(GRID_RECORDS.rejects, photo);
  renderRejectStatus(applyRejectConds(applyFilters(allRejects)).length);
  return true;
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
  if (isVisible("rejects")) dropIfNoLongerReject(photo);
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
  if (isVisible("rejects")) dropIfNoLongerReject(photo);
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
  photoEl.editInput.value = "";
  photoEl.editOverlay.hidden = false;
  photoEl.editInput.focus();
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
  photoEl.editChips.replaceChildren(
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
  photoEl.editSuggest.replaceChildren(
    ...(items.length > 0 ? items : [element("div", "edit-empty", t("card.edit.noSuggest"))]),
  );
}

function addEditTag(name) {
  if (name !== "" && !editManual.includes(name)) editManual = [...editManual, name];
  renderEditDialog();
}

async function closeEditDialog(save = false) {
  photoEl.editOverlay.hidden = true;
  const photo = editPhoto;
  editPhoto = null;
  if (!save || !photo) return;
  // A name typed but not yet confirmed with Enter is meant to be saved too.
  addEditTag(photoEl.editInput.value.trim());
  photoEl.editInput.value = "";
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

const formatSize = (bytes) => {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${bytes} B`;
};
const formatFocal = (f) => (Number.isInteger(f) ? String(f) : f.toFixed(1));

// The preview panel: the thumbnail at once, the full image once it has loaded. Each opening
// counts: an answer that arrives for an earlier opening, even of the same photo, is dropped.
const preview = {
  photo: null,
  opening: 0,
  thumbShown: false,

  // Whether the preview still shows the opening numbered `opening`.
  current(opening) {
    return this.photo !== null && this.opening === opening;
  },

  open(photo) {
    this.photo = photo;
    const opening = ++this.opening;
    photoEl.previewName.textContent = photo.filename;
    photoEl.previewName.title = photo.path;
    const lines = [`${photo.filename} · ${formatSize(photo.size || 0)}`];
    if (photo.lens && photo.lens !== "----") lines.push(t("preview.lens", { lens: photo.lens }));
    if (typeof photo.focal_length === "number") {
      lines.push(t("preview.focal", { focal: formatFocal(photo.focal_length) }));
    }
    photoEl.previewMeta.replaceChildren(
      ...lines.map((line) => element("div", "preview__line", line)),
    );
    photoEl.previewError.hidden = true;
    photoEl.previewImg.hidden = false;
    photoEl.previewImg.removeAttribute("src");
    this.thumbShown = false;
    this.fullShown = false;
    this.fullFailed = false;
    photoEl.previewImg.onerror = () => this.failUnlessThumbnail();
    photoEl.previewOverlay.hidden = false;
    this.showThumbnail(photo, opening);
    this.loadFull(photo, opening);
  },

  async showThumbnail(photo, opening) {
    let url = thumbSrcCache.get(photo.path);
    if (!url) {
      let answer;
      try {
        answer = await command.getThumbnail(photo.path);
      } catch {
        return;
      }
      if (!answer) return;
      url = thumbnailUrl(answer);
      if (!url) return;
      thumbSrcCache.set(photo.path, url);
    }
    if (!this.current(opening) || this.fullShown) return;
    this.thumbShown = true;
    photoEl.previewError.hidden = true;
    photoEl.previewImg.hidden = false;
    photoEl.previewImg.src = url;
    this.noteThumbnailOnly();
  },

  failUnlessThumbnail() {
    if (this.thumbShown) return;
    photoEl.previewError.hidden = false;
    photoEl.previewImg.hidden = true;
  },

  // A thumbnail standing in for a full image that could not be shown (a file the page may not
  // read, such as a link to a photo outside the library folders, or one the browser cannot
  // decode) must not pass for the photo itself.
  noteThumbnailOnly() {
    if (!this.thumbShown || !this.fullFailed) return;
    if (photoEl.previewMeta.querySelector(".preview__note")) return;
    photoEl.previewMeta.appendChild(element("div", "preview__note", t("preview.thumbnailOnly")));
  },

  loadFull(photo, opening) {
    const url = thumbnailUrl(photo.path);
    if (!url) return;
    const full = new Image();
    // The full image loads off screen: its failure is seen here, not by the image shown.
    full.onerror = () => {
      if (!this.current(opening)) return;
      this.fullFailed = true;
      this.failUnlessThumbnail();
      this.noteThumbnailOnly();
    };
    full.onload = () => {
      if (!this.current(opening)) return;
      this.fullShown = true;
      photoEl.previewImg.src = url;
      if (full.naturalWidth && full.naturalHeight) {
        const text = t("preview.resolution", {
          width: full.naturalWidth,
          height: full.naturalHeight,
        });
        photoEl.previewMeta.appendChild(element("div", "preview__res", text));
      }
    };
    full.src = url;
  },

  close() {
    this.photo = null;
    this.thumbShown = false;
    this.fullShown = false;
    this.fullFailed = false;
    photoEl.previewOverlay.hidden = true;
    photoEl.previewImg.onerror = null;
    photoEl.previewImg.removeAttribute("src");
  },
};

function closePreview() {
  preview.close();
}

function closeContextMenu() {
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

function installCardActions() {
  photoEl.editCancel.addEventListener("click", () => closeEditDialog());
  photoEl.editSave.addEventListener("click", () => closeEditDialog(true));
  photoEl.editOverlay.addEventListener("click", (event) => {
    if (event.target === photoEl.editOverlay) closeEditDialog();
  });
  photoEl.editInput.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    addEditTag(photoEl.editInput.value.trim());
    photoEl.editInput.value = "";
  });
  photoEl.previewClose.addEventListener("click", closePreview);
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

// ---- photos view: showing, wiring and reactions -------------------------------------------------

// What a switch to the view `name` means for the grid views, of which `gridVisibleBefore` were
// shown: the side panel, the current grid, the shared filters and the selection.
function gridViewsSwitched(name, gridVisibleBefore) {
  const onGrid = GRID_VIEWS.includes(name);
  if (!onGrid) closeSidePanel();
  if (onGrid) currentGrid = GRID_RECORDS[name];
  // The photos and rejects pages never show each other's filtering.
  const otherPage = { photos: "rejects", rejects: "photos" }[name];
  if (otherPage && lastGridView === otherPage) {
    clearSharedFilters();
    if (name === "photos") renderPhotos(allPhotos);
    else renderRejectsList(applyRejectConds(allRejects));
  }
  if (otherPage) lastGridView = name;
  // Multi-select belongs to one page and never carries over to another.
  if (selectMode && gridVisibleBefore.length > 0 && !gridVisibleBefore.includes(name)) {
    setSelectMode(false);
  }
  if (name === "photos" || name === "rejects") nextFrame(fillGridIfNeeded);
}

function showPhotosView() {
  switchView("photos");
  if (!photoSearchActive()) loadPhotos();
}

function installPhotos() {
  // The photos button reloads whichever grid view is shown, or brings the photos back.
  el.navPhotos.addEventListener("click", () => {
    const shown = visibleView();
    if (shown === "photos") {
      if (!photoSearchActive()) loadPhotos();
    } else if (shown === "rejects") {
      loadRejects();
    } else if (shown === "duplicates") {
      loadDuplicates();
    } else if (!GRID_VIEWS.includes(shown)) {
      switchView("photos");
      loadPhotos();
    }
  });
  el.galleryView.addEventListener("click", showPhotosView);
  for (const input of [photoEl.searchInput, photoEl.semanticInput]) {
    input.addEventListener("input", scheduleSearch);
  }
  photoEl.searchMode.addEventListener("change", scheduleSearch);
  VIEWS.photos.addEventListener("scroll", () => onGridScroll(GRID_RECORDS.photos));
  window.addEventListener("resize", () => nextFrame(fillGridIfNeeded));
  photoEl.panelTree.addEventListener("click", () => toggleSidePanel(photoEl.panelTree, "tree"));
  photoEl.panelTag.addEventListener("click", () => toggleSidePanel(photoEl.panelTag, "tags"));
  photoEl.panelColors.addEventListener("click", () =>
    toggleSidePanel(photoEl.panelColors, "colors"),
  );
  photoEl.panelEraser.addEventListener("click", toggleEraser);
  installPanelResizer();
  installFilterPanels();
  installSelection();
  installCardActions();
}

// A finished AI queue may have tagged photos: the grid (unless it shows a search) and the
// quick-tag panel follow.
reactTo("ai-queue-status", (payload) => {
  if (num(payload.remaining) > 0) return;
  if (isVisible("photos") && !photoSearchActive()) loadPhotos();
  tagNamesChanged();
});

// A finished scan: the lens list and the folder tree are stale, and the photos grid reloads
// before the other views do.
reactTo("scan-complete", () => {
  lensCache = null;
  markTreeDirty();
  return loadPhotos();
});

onLanguageChange(() => {
  renderSelectButtons();
  renderSelectionDots();
  renderFilterDots();
  updateSelectionBar();
  if (isVisible("photos")) redrawCurrentGrid();
});

// ---- folders view -------------------------------------------------------------------------------

const folderEl = {
  folderList: $("folder-list"),
  folderStatus: $("folder-status"),
  refreshFolders: $("btn-refresh"),
};

// The last get_folders answer; asked again only after something may have changed the folders.
let folderCache = null;
let folderDirty = true;

function markFoldersDirty() {
  folderDirty = true;
}

async function loadFolders() {
  if (folderCache && !folderDirty) {
    renderFolders(folderCache);
    return;
  }
  try {
    folderCache = await command.getFolders();
  } catch (error) {
    console.error("get_folders:", error);
    return;
  }
  folderDirty = false;
  renderFolders(folderCache);
}

// The folder's photos leave the library; nothing on disk changes.
async function removeFolder(folder) {
  try {
    await command.removeFolder(folder.id);
  } catch (error) {
    console.error("remove_folder:", error);
    alertError(error);
    return;
  }
  markFoldersDirty();
  markTreeDirty();
  loadFolders();
  loadPhotos();
}

function folderRow(folder) {
  const row = element("div", "folder-item");
  const info = element("div", "folder-item__info");
  const pathText = element("div", "folder-item__path", folder.path);
  pathText.title = folder.path;
  info.append(
    pathText,
    element("div", "folder-item__count", t("folders.count", { count: folder.photo_count })),
  );
  const remove = element("button", "btn btn--danger folder-item__remove", t("folders.remove"));
  remove.type = "button";
  // The ratings, labels and tags kept for the folder's photos go with it: ask first.
  remove.addEventListener("click", (event) => {
    event.stopPropagation();
    const message = t("folders.removeConfirm", { path: folder.path, count: folder.photo_count });
    confirmDialog(message, () => removeFolder(folder));
  });
  row.append(info, remove);
  // The photos view then lists only this folder, until its next plain reload.
  row.addEventListener("click", () => {
    switchView("photos");
    // The folder's photos replace any search, whose text would no longer describe the grid.
    photoEl.searchInput.value = "";
    photoEl.semanticInput.value = "";
    loadPhotos(folder.id, { scrollTop: 0 });
  });
  return row;
}

function renderFolders(folders) {
  folderEl.folderList.replaceChildren(
    ...(folders.length === 0
      ? [element("div", "empty", t("folders.empty"))]
      : folders.map(folderRow)),
  );
  folderEl.folderStatus.textContent = t("folders.status.count", { count: folders.length });
}

// Asks for a folder, adds it (the backend answers once the folder is scanned, so the lists are
// final then) and reloads the folder and photo lists.
async function importFolderFlow() {
  try {
    const chosen = await shell.dialog.open({ directory: true, multiple: false });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    await command.addFolder(path);
    // No "scan-complete" follows an added folder, so the new photos' analysis is armed here.
    rearmRejectAnalysis();
    markFoldersDirty();
    markTreeDirty();
    await loadFolders();
    await loadPhotos();
  } catch (error) {
    console.error("import folder:", error);
    alertError(error);
  }
}

// Rescans every folder; the backend answers when the scan is done.
async function refreshFolders() {
  folderEl.refreshFolders.disabled = true;
  try {
    await command.scanFolders();
    markFoldersDirty();
    await loadFolders();
    await loadPhotos();
  } catch (error) {
    console.error("scan_folders:", error);
  } finally {
    folderEl.refreshFolders.disabled = false;
  }
}

function installFolders() {
  el.navFolders.addEventListener("click", () => {
    switchView("folders");
    loadFolders();
  });
  $("btn-add-folder").addEventListener("click", importFolderFlow);
  folderEl.refreshFolders.addEventListener("click", refreshFolders);
}

// A finished scan changes the folders' counts; the list reloads once the photos grid has.
reactTo("scan-complete", async (_payload, earlier) => {
  markFoldersDirty();
  await earlier;
  loadFolders();
});

onLanguageChange(() => {
  if (folderCache) renderFolders(folderCache);
});

// ---- rejects view -------------------------------------------------------------------------------

const rejectEl = {
  rejectStatus: $("reject-status"),
  rejectSearchInput: $("reject-search-input"),
  rejectCondButton: $("btn-reject-cond"),
  rejectCondPanel: $("reject-cond-panel"),
  rejectCondItems: $("reject-cond-items"),
  rejectBadge: $("reject-badge"),
  rejectFill: $("reject-fill"),
  rejectCount: $("reject-count"),
};

POPOVERS.push(rejectEl.rejectCondPanel);

// The rejects grid: the whole library narrowed by the shared filters and the reject conditions.
const REJECT_CONDS = ["blur", "under", "over", "eyes", "rejected"];
const activeRejectConds = new Set(REJECT_CONDS);
let allRejects = [];

function applyRejectConds(photos) {
  if (activeRejectConds.size === 0) return photos;
  const holds = {
    blur: () => false,
    under: (photo) => photo.underexposed === 1,
    over: (photo) => photo.overexposed === 1,
    eyes: (photo) => photo.eyes_closed === 1,
    rejected: isMarkedReject,
  };
  return photos.filter((photo) => [...activeRejectConds].some((cond) => holds[cond](photo)));
}

function renderRejectStatus(count) {
  rejectEl.rejectStatus.textContent = t("photos.status.count", { count });
}

function renderRejectsList(shown) {
  renderPhotos(shown, {}, GRID_RECORDS.rejects);
  renderRejectStatus(shown.length);
}

function showRejects(photos) {
  allRejects = photos;
  renderRejectsList(applyRejectConds(applyFilters(allRejects)));
}

async function loadRejects() {
  try {
    showRejects(await command.getPhotos(null));
  } catch (error) {
    console.error("get_photos (rejects):", error);
    return;
  }
  nextFrame(fillGridIfNeeded);
}

let rejectSearchTimer = null;

function scheduleRejectSearch() {
  clearTimeout(rejectSearchTimer);
  rejectSearchTimer = setTimeout(runRejectSearch, SEARCH_DELAY_MS);
}

// The rejects search looks at descriptions only; an empty field brings the whole library back.
async function runRejectSearch() {
  const query = rejectEl.rejectSearchInput.value.trim();
  if (query === "") {
    await loadRejects();
    return;
  }
  let photos;
  try {
    photos = await command.search(query, "semantic");
  } catch (error) {
    console.error("search (rejects):", error);
    renderRejectsList([]);
    rejectEl.rejectStatus.textContent = t("search.semantic.error");
    return;
  }
  showRejects(photos);
}

// The condition button is marked only by changes made in the panel, never at start.
function rejectCondsChanged() {
  rejectEl.rejectCondButton.classList.toggle(
    "searchbar__filter--active",
    activeRejectConds.size > 0,
  );
  renderRejectConds();
  loadRejects();
}

function renderRejectConds() {
  rejectEl.rejectCondItems.replaceChildren(
    ...REJECT_CONDS.map((cond) =>
      checkItem("reject-cond__item", activeRejectConds.has(cond), t(`rejects.${cond}`), () => {
        toggleIn(activeRejectConds, cond);
        rejectCondsChanged();
      }),
    ),
  );
}

// The reject analysis runs once per set of new photos: armed at start, after a scan and after
// an added folder.
let rejectAnalysisTriggered = false;

function rearmRejectAnalysis() {
  rejectAnalysisTriggered = false;
}

async function ensureRejectAnalysis() {
  if (rejectAnalysisTriggered) return;
  rejectAnalysisTriggered = true;
  try {
    await command.computeRejectMetrics();
  } catch (error) {
    console.error("compute_reject_metrics:", error);
  }
}

function showRejectsView() {
  switchView("rejects");
  renderRejectConds();
  loadRejects();
  ensureRejectAnalysis();
}

function installRejects() {
  el.rejectsView.addEventListener("click", showRejectsView);
  VIEWS.rejects.addEventListener("scroll", () => onGridScroll(GRID_RECORDS.rejects));
  rejectEl.rejectSearchInput.addEventListener("input", scheduleRejectSearch);
  togglePanelFrom([rejectEl.rejectCondButton], rejectEl.rejectCondPanel, renderRejectConds);
  $("btn-reject-cond-clear").addEventListener("click", () => {
    activeRejectConds.clear();
    rejectCondsChanged();
  });
  document.addEventListener("click", (event) => {
    const inside = (node) => node.contains(event.target);
    if (!inside(rejectEl.rejectCondPanel) && !inside(rejectEl.rejectCondButton)) {
      rejectEl.rejectCondPanel.hidden = true;
    }
  });
  renderRejectConds();
}

function onRejectProgress(payload) {
  const done = num(payload.done);
  const total = num(payload.total);
  if (total <= 0) return;
  rejectEl.rejectStatus.textContent = t("rejects.analyzing", { done, total });
  rejectEl.rejectCount.textContent = `${done}/${total}`;
  rejectEl.rejectFill.style.width = `${Math.round((done / total) * 100)}%`;
  rejectEl.rejectBadge.hidden = false;
}

function onRejectComplete() {
  rejectEl.rejectBadge.hidden = true;
  rejectEl.rejectStatus.textContent = t("photos.status.count", { count: 0 });
  loadRejects();
}

reactTo("reject-analysis-progress", onRejectProgress);
reactTo("reject-analysis-complete", onRejectComplete);

// After a scan the new photos' analysis is armed again; the list reloads after the photos grid.
reactTo("scan-complete", async (_payload, earlier) => {
  rearmRejectAnalysis();
  await earlier;
  await loadRejects();
});

// ---- duplicates view ----------------------------------------------------------------------------

const dupEl = {
  dupStatus: $("dup-status"),
  dupStatusbar: $("dup-statusbar"),
};

// The last find_duplicates answer: groups of identical photos.
let dupGroups = [];

async function loadDuplicates() {
  dupEl.dupStatus.textContent = t("duplicates.analyzing");
  const scope = folderScope ? { folder_id: folderScope.rootId, path: folderScope.path } : null;
  try {
    dupGroups = (await command.findDuplicates(scope)) || [];
  } catch (error) {
    console.error("find_duplicates:", error);
    dupEl.dupStatus.textContent = t("duplicates.error");
    return;
  }
  renderDupGroups();
}

// One row per group, narrowed by the filters; a group left with one photo still shows.
function renderDupGroups() {
  const record = GRID_RECORDS.duplicates;
  const groups = dupGroups.map((group) => applyFilters(group)).filter((group) => group.length > 0);
  // The list select-all takes holds only the photos shown, never those the filters hide.
  const shown = groups.flat();
  resetGrid(record, shown, shown.length);
  record.grid.append(
    ...groups.map((group) => {
      const row = element("div", "dup-group");
      row.append(...group.map(buildDupCard));
      return row;
    }),
  );
  dupEl.dupStatus.textContent =
    groups.length > 0 ? t("duplicates.summary", { count: groups.length }) : t("duplicates.none");
  dupEl.dupStatusbar.textContent = t("photos.status.count", { count: shown.length });
  pumpThumbs();
}

// The folder part of a path that may mix "/" and "\"; a path without one stands whole.
function folderOfPath(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

// The side panel's tools do not apply to duplicates: a click selects or opens the preview.
function buildDupCard(photo) {
  const { card, thumb, img } = cardShell(photo, "card card--dup", "");
  const meta = element("div", "card__meta");
  const name = element("span", "card__meta-name", photo.filename);
  name.title = photo.path;
  const folder = element("div", "card__dup-path", folderOfPath(photo.path));
  folder.title = photo.path;
  meta.append(name, folder);
  card.append(thumb, meta);
  card.addEventListener("click", () => {
    if (selectMode) {
      if (!bandJustEnded) toggleSelect(photo);
    } else openPreviewFrom(photo, img);
  });
  return card;
}

function showDuplicatesView() {
  switchView("duplicates");
  loadDuplicates();
}

function installDuplicates() {
  el.dupView.addEventListener("click", showDuplicatesView);
}

// The rejects list is in whole before the duplicates search starts, so the two never race.
reactTo("scan-complete", async (_payload, earlier) => {
  await earlier;
  if (isVisible("duplicates")) loadDuplicates();
});

onLanguageChange(() => renderDupGroups());

// ---- custom tags view ---------------------------------------------------------------------------

const tagEl = {
  clearTags: $("btn-clear-tags"),
  runTagging: $("btn-run-tagging"),
  tagInput: $("tag-input"),
  tagThreshold: $("tag-threshold"),
  addTag: $("btn-add-tag"),
  tagList: $("tag-list"),
  taggingStatus: $("tagging-status"),
  taggingBadge: $("tagging-badge"),
  taggingTitle: $("tagging-title"),
  taggingFill: $("tagging-fill"),
  taggingCount: $("tagging-count"),
};

const DEFAULT_TAG_THRESHOLD = 0.06;
const TAGGING_HINT_MS = 6000;
// Ids of the custom tags checked for AI tagging; kept across redraws.
const selectedTagIds = new Set();
let taggingStatusTimer = null;

function showTaggingHint(text) {
  tagEl.taggingStatus.textContent = text;
  tagEl.taggingStatus.hidden = false;
  clearTimeout(taggingStatusTimer);
  taggingStatusTimer = setTimeout(() => {
    tagEl.taggingStatus.hidden = true;
  }, TAGGING_HINT_MS);
}

async function deleteTag(tag) {
  try {
    await command.deleteCustomTag(tag.id);
  } catch (error) {
    alertError(error);
    return;
  }
  selectedTagIds.delete(tag.id);
  renderTags();
  tagNamesChanged();
}

function tagItem(tag) {
  const item = element("div", "tags__item");
  const check = element("input", "tags__check");
  check.type = "checkbox";
  check.checked = selectedTagIds.has(tag.id);
  check.addEventListener("change", () => {
    if (check.checked) selectedTagIds.add(tag.id);
    else selectedTagIds.delete(tag.id);
  });
  const meta =
    `${t("tags.tagThreshold")}: ${Number(tag.threshold).toFixed(2)} · ` +
    t("tags.tagCount", { count: tag.photo_count });
  const remove = element("button", "btn btn--danger tags__remove", t("tags.removeTag"));
  remove.type = "button";
  remove.addEventListener("click", () => deleteTag(tag));
  item.append(
    check,
    element("span", "tags__name", tag.name),
    element("span", "tags__meta", meta),
    remove,
  );
  return item;
}

async function renderTags() {
  let tags = [];
  try {
    tags = await command.getCustomTags();
  } catch (error) {
    reportJs("get-tags", error);
  }
  tagEl.tagList.replaceChildren(
    ...(tags.length === 0 ? [element("div", "tags__empty", t("tags.empty"))] : tags.map(tagItem)),
  );
}

// An unreadable or zero threshold falls back to the default; the backend checks the range.
function readTagThreshold() {
  const value = parseFloat(tagEl.tagThreshold.value);
  return Number.isFinite(value) && value !== 0 ? value : DEFAULT_TAG_THRESHOLD;
}

async function addTag() {
  const name = tagEl.tagInput.value.trim();
  if (!name) {
    alertError(t("tags.nameRequired"));
    return;
  }
  try {
    await command.addCustomTag(name, readTagThreshold());
  } catch (error) {
    alertError(error);
    return;
  }
  tagEl.tagInput.value = "";
  renderTags();
  tagNamesChanged();
}

async function runTagging() {
  if (selectedTagIds.size === 0) {
    showTaggingHint(t("tags.selectFirst"));
    return;
  }
  try {
    const count = await command.runAiTagging([...selectedTagIds]);
    showTaggingHint(t("tags.runStarted", { count }));
  } catch (error) {
    if (errorText(error).includes("no tags defined")) {
      showTaggingHint(t("tags.runNoTags"));
    } else {
      alertError(error);
    }
  }
}

function confirmClearAllTags() {
  confirmDialog(t("tags.clearAllConfirm"), async () => {
    try {
      await command.clearAllTags();
    } catch (error) {
      alertError(error);
      return;
    }
    renderTags();
    tagNamesChanged();
    if (isVisible("photos")) loadPhotos();
  });
}

function installTags() {
  el.navTags.addEventListener("click", () => {
    switchView("tags");
    renderTags();
  });
  tagEl.addTag.addEventListener("click", addTag);
  tagEl.tagInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") addTag();
  });
  tagEl.runTagging.addEventListener("click", runTagging);
  tagEl.clearTags.addEventListener("click", confirmClearAllTags);
}

// The badge shows the AI queue's progress; once the queue is done the tags' counts are redrawn.
reactTo("ai-queue-status", (payload) => {
  const done = num(payload.done);
  const remaining = num(payload.remaining);
  if (remaining <= 0) {
    tagEl.taggingBadge.hidden = true;
    renderTags();
    return;
  }
  const tagging = payload.tagging === true;
  tagEl.taggingTitle.textContent = t(tagging ? "tagging.badge" : "tagging.indexing");
  tagEl.taggingCount.textContent = t(
    tagging ? "tagging.remaining" : "tagging.indexingRemaining",
    { count: remaining },
  );
  tagEl.taggingFill.style.width = `${Math.round((done / (done + remaining)) * 100)}%`;
  tagEl.taggingBadge.hidden = false;
});

onLanguageChange(() => renderTags());

// ---- settings view ------------------------------------------------------------------------------

const settingsEl = {
  langOptions: $("lang-options"),
  themeOptions: $("theme-options"),
  fxAnim: $("toggle-fx-anim"),
  fxShadow: $("toggle-fx-shadow"),
  fxGlass: $("toggle-fx-glass"),
  fxAnimState: $("fx-anim-state"),
  fxShadowState: $("fx-shadow-state"),
  fxGlassState: $("fx-glass-state"),
  hwDecode: $("toggle-hw-decode"),
  hwDecodeHint: $("hw-decode-hint"),
  restart: $("btn-restart"),
  clearCache: $("btn-clear-cache"),
  cacheHint: $("cache-hint"),
  aiProviderOptions: $("ai-provider-options"),
  modelStatus: $("model-status"),
  modelHint: $("model-hint"),
  checkUpdate: $("btn-check-update"),
  debugToggle: $("toggle-debug"),
  gpuStatus: $("gpu-status"),
  debugLog: $("debug-log"),
};

// Values read from the backend once per run, at the first drawing.
let hwDecodeValue = null;
let hwDecodePending = false;
let aiProvider = null;
let modelBaseText = "…";
let aiProgress = null;
let debugValue = null;
let logPollTimer = null;

// ---- settings view: theme and effects -----------------------------------------------------------

const THEME_KEY = "vorn-theme";
const FX_ANIM_KEY = "vorn-fx-anim";
const FX_SHADOW_KEY = "vorn-fx-shadow";
const FX_GLASS_KEY = "vorn-fx-glass";
const FX_SWITCHES = [
  { key: FX_ANIM_KEY, button: settingsEl.fxAnim, state: settingsEl.fxAnimState },
  { key: FX_SHADOW_KEY, button: settingsEl.fxShadow, state: settingsEl.fxShadowState },
  { key: FX_GLASS_KEY, button: settingsEl.fxGlass, state: settingsEl.fxGlassState },
];

const fxOn = (key) => (readStorage(key) ?? "1") === "1";
const onOffText = (on) => t(on ? "settings.on" : "settings.off");

function applyTheme(theme) {
  document.documentElement.setAttribute("data-theme", theme);
}

function initTheme() {
  applyTheme(readStorage(THEME_KEY) || "dark");
}

function renderThemeButtons() {
  const theme = document.documentElement.getAttribute("data-theme") || "dark";
  for (const btn of settingsEl.themeOptions.querySelectorAll("[data-theme]")) {
    btn.classList.toggle("btn--active", btn.dataset.theme === theme);
  }
}

function applyFx() {
  document.body.classList.toggle("fx-anim-off", !fxOn(FX_ANIM_KEY));
  document.body.classList.toggle("fx-shadow-off", !fxOn(FX_SHADOW_KEY));
  document.body.classList.toggle("fx-glass", fxOn(FX_GLASS_KEY));
  for (const { key, button, state } of FX_SWITCHES) {
    state.textContent = onOffText(fxOn(key));
    button.classList.toggle("btn--active", fxOn(key));
  }
}

// ---- settings view: backend settings, AI model and debug log ------------------------------------

// Reads a setting once; a missing value or a failed read gives the setting's default.
async function settingOr(key, fallback) {
  try {
    const value = await command.getSetting(key);
    return typeof value === "string" ? value : fallback;
  } catch (error) {
    console.error(`get_setting ${key}:`, error);
    return fallback;
  }
}

function markOption(container, attribute, value) {
  for (const btn of container.querySelectorAll(`[${attribute}]`)) {
    btn.classList.toggle("btn--active", btn.getAttribute(attribute) === value);
  }
}

async function renderSettings() {
  if (hwDecodeValue === null) hwDecodeValue = await settingOr("hw_decode", "0");
  markOption(settingsEl.langOptions, "data-lang", currentLang());
  renderThemeButtons();
  applyFx();
  renderHwDecode();
  detectAndReportRenderer();
  refreshModelStatus();
  renderDebug();
  if (aiProvider === null) aiProvider = await settingOr("ai_provider", "auto");
  renderAiProvider();
}

function renderHwDecode() {
  const on = hwDecodeValue === "1";
  settingsEl.hwDecode.textContent = onOffText(on);
  settingsEl.hwDecode.classList.toggle("btn--active", on);
  settingsEl.hwDecodeHint.hidden = !hwDecodePending;
  settingsEl.restart.disabled = !hwDecodePending;
}

function renderAiProvider() {
  markOption(settingsEl.aiProviderOptions, "data-provider", aiProvider);
}

function setModelStatus(text) {
  modelBaseText = text;
  renderModelStatus();
}

function renderModelStatus() {
  let text = modelBaseText;
  if (aiProgress && aiProgress.remaining > 0) {
    const { done, remaining } = aiProgress;
    text += ` · ${t("settings.aiProgress", { done, remaining })}`;
  }
  settingsEl.modelStatus.textContent = text;
}

function backendLabel(status) {
  const colon = status.indexOf(":");
  const label = colon < 0 ? "" : status.slice(colon + 1);
  return label
    ? `${t("settings.modelLocked")} (${label.toUpperCase()})`
    : t("settings.modelLocked");
}

function modelStatusText(status) {
  if (status.startsWith("locked")) return backendLabel(status);
  if (status.startsWith("degraded")) {
    return status.replace("degraded: ", `${t("settings.modelError")} — `);
  }
  return status;
}

async function refreshModelStatus() {
  try {
    const status = String(await command.getAiStatus());
    setModelStatus(modelStatusText(status));
    settingsEl.modelHint.hidden = !status.startsWith("degraded");
  } catch (error) {
    console.error("get_ai_status:", error);
  }
}

async function renderDebug() {
  if (debugValue === null) debugValue = await settingOr("debug", "0");
  const on = debugValue === "1";
  debugMode = on;
  settingsEl.debugToggle.textContent = onOffText(on);
  settingsEl.debugToggle.classList.toggle("btn--active", on);
  settingsEl.debugLog.hidden = !on;
  if (on) startLogPolling();
  else stopLogPolling();
}

async function pollLogs() {
  if (debugValue !== "1" || settingsEl.debugLog.hidden) return;
  let lines;
  try {
    lines = await command.getLogs(300);
  } catch (error) {
    console.error("get_logs:", error);
    return;
  }
  const panel = settingsEl.debugLog;
  const nearBottom = panel.scrollHeight - panel.scrollTop - panel.clientHeight <= 24;
  panel.textContent = lines.join("\n");
  if (nearBottom) panel.scrollTop = panel.scrollHeight;
}

function startLogPolling() {
  stopLogPolling();
  pollLogs();
  logPollTimer = setInterval(pollLogs, 1000);
}

function stopLogPolling() {
  if (logPollTimer !== null) clearInterval(logPollTimer);
  logPollTimer = null;
}

function detectRenderer() {
  try {
    const canvas = document.createElement("canvas");
    const gl = canvas.getContext("webgl") || canvas.getContext("experimental-webgl");
    if (!gl) return "";
    // The plain RENDERER is a placeholder in most webviews; the debug extension, where the
    // webview offers it, names the real device.
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const unmasked = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : "";
    return String(unmasked || gl.getParameter(gl.RENDERER) || "");
  } catch {
    return "";
  }
}

// WebKit hides the device behind fixed names, "WebKit WebGL" everywhere and "Apple GPU" even off a
// Mac: neither says what this machine has.
function isMaskedRenderer(renderer) {
  const name = renderer.trim().toLowerCase();
  if (name === "webkit webgl") return true;
  return name === "apple gpu" && !navigator.userAgent.includes("Macintosh");
}

function detectAndReportRenderer() {
  const detected = detectRenderer();
  const renderer = isMaskedRenderer(detected) ? "" : detected;
  if (renderer) {
    const software = renderer.toLowerCase().includes("swiftshader");
    settingsEl.gpuStatus.textContent =
      t("settings.gpu", { renderer }) + (software ? ` ${t("settings.gpuSoftware")}` : "");
  } else {
    settingsEl.gpuStatus.textContent = t("settings.gpuUnknown");
  }
  command.reportRenderer(renderer || "unknown").catch((error) =>
    console.error("report_renderer:", error),
  );
}

// Both clicks of a quick double click compute the same next value from the state before the
// first answer, so the pair stores one change.
async function toggleHwDecode() {
  const next = hwDecodeValue === "1" ? "0" : "1";
  try {
    await command.setSetting("hw_decode", next);
  } catch (error) {
    alertError(error);
    return;
  }
  hwDecodeValue = next;
  hwDecodePending = true;
  renderHwDecode();
}

async function toggleDebug() {
  const next = debugValue === "1" ? "0" : "1";
  try {
    await command.setDebugMode(next === "1");
  } catch (error) {
    alertError(error);
    return;
  }
  debugValue = next;
  await renderDebug();
  redrawCurrentGrid();
}

async function chooseAiProvider(provider) {
  if (provider === aiProvider) return;
  try {
    await command.setAiProvider(provider);
  } catch (error) {
    alertError(error);
    return;
  }
  aiProvider = provider;
  renderAiProvider();
  refreshModelStatus();
}

async function clearThumbnailCache() {
  try {
    await command.clearCache();
  } catch (error) {
    alertError(error);
    return;
  }
  // Every card asks for its thumbnail again.
  thumbSrcCache.clear();
  redrawCurrentGrid();
  settingsEl.cacheHint.hidden = false;
  setTimeout(() => {
    settingsEl.cacheHint.hidden = true;
  }, 3000);
}

function installSettings() {
  el.navSettings.addEventListener("click", () => {
    switchView("settings");
    renderSettings();
  });
  for (const btn of settingsEl.langOptions.querySelectorAll("[data-lang]")) {
    btn.addEventListener("click", () => setLanguage(btn.dataset.lang));
  }
  for (const btn of settingsEl.themeOptions.querySelectorAll("[data-theme]")) {
    btn.addEventListener("click", () => {
      applyTheme(btn.dataset.theme);
      writeStorage(THEME_KEY, btn.dataset.theme);
      renderThemeButtons();
    });
  }
  for (const { key, button } of FX_SWITCHES) {
    button.addEventListener("click", () => {
      writeStorage(key, fxOn(key) ? "0" : "1");
      applyFx();
    });
  }
  settingsEl.hwDecode.addEventListener("click", toggleHwDecode);
  settingsEl.restart.addEventListener("click", () =>
    command.restartApp().catch((error) => console.error("restart_app:", error)),
  );
  settingsEl.clearCache.addEventListener("click", clearThumbnailCache);
  for (const btn of settingsEl.aiProviderOptions.querySelectorAll("[data-provider]")) {
    btn.addEventListener("click", () => chooseAiProvider(btn.dataset.provider));
  }
  settingsEl.checkUpdate.addEventListener("click", () => checkForUpdates(true));
  settingsEl.debugToggle.addEventListener("click", toggleDebug);
}

reactTo("ai-queue-status", (payload) => {
  aiProgress = { done: num(payload.done), remaining: num(payload.remaining) };
  renderModelStatus();
});

function onModelDownload(payload) {
  // A failed pass leaves the AI off until the next start: the hint says so and what to do.
  settingsEl.modelHint.hidden = payload.status !== "error";
  if (payload.status === "locked") {
    setModelStatus(t("settings.modelLocked"));
  } else if (payload.status === "downloading") {
    const progress =
      typeof payload.progress === "number" ? ` ${Math.round(payload.progress * 100)}%` : "";
    setModelStatus(
      `${t("settings.modelDownloading")} ${payload.file_name || ""}${progress}`.trim(),
    );
  } else {
    setModelStatus(payload.message || payload.status || "");
  }
}

reactTo("model-download", onModelDownload);

onLanguageChange(() => {
  if (isVisible("settings")) renderSettings();
});

// ---- update check and banner --------------------------------------------------------------------

let updateUrl = "";

function showUpdateBanner(version, url) {
  updateUrl = url;
  el.updateText.textContent = t("update.available", { version });
  el.updateBanner.hidden = false;
}

// Returns false when the check failed, which the start sequence retries once. The backend
// answers a check it could not make (no network, no manifest entry) without a published digest
// instead of rejecting the call, so that answer is a failure too, never "up to date".
async function checkForUpdates(manual) {
  let result = null;
  try {
    result = await command.checkUpdate();
  } catch (error) {
    console.error("check_update:", error);
  }
  if (result && result.available === true) {
    showUpdateBanner(result.version || "", result.url || "");
    return true;
  }
  const checked = Boolean(result) && typeof result.remote_sha === "string";
  if (manual) toast(t(checked ? "update.upToDate" : "update.offline"));
  return checked;
}

function downloadUpdate() {
  el.updateBanner.hidden = true;
  if (!updateUrl) return;
  Promise.resolve()
    .then(() => shell.opener.openUrl(updateUrl))
    .catch(alertError);
}

function installUpdateBanner() {
  el.updateDownload.addEventListener("click", downloadUpdate);
  el.updateLater.addEventListener("click", () => {
    el.updateBanner.hidden = true;
  });
}

// ---- first-run tour -----------------------------------------------------------------------------

let onboardingActive = false;
let onboardingStep = 0;

const ONBOARD_STEPS = [
  { target: "#sidebar-toggle", text: "onboarding.s1", mode: "next" },
  { target: "#nav-folders", text: "onboarding.s2", mode: "finish" },
];

function onboardingShow() {
  if (onboardingActive) return;
  onboardingActive = true;
  onboardingStep = 0;
  renderOnboarding();
}

function tourButton(className, key, onClick) {
  const btn = element("button", className, t(key));
  btn.type = "button";
  btn.addEventListener("click", onClick);
  return btn;
}

function renderOnboarding() {
  const old = $("onboarding-root");
  if (old) old.remove();
  const step = ONBOARD_STEPS[onboardingStep];
  const target = document.querySelector(step.target);
  const r = target.getBoundingClientRect();
  const box = { left: r.left - 4, top: r.top - 4, width: r.width + 8, height: r.height + 8 };

  const root = document.createElement("div");
  root.id = "onboarding-root";
  const frame = element("div", "onboarding-box");
  Object.assign(frame.style, {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
  });

  const bubble = element("div", "onboarding-bubble");
  const text = element("div", "onboarding-bubble__text", t(step.text));
  const actions = element("div", "onboarding-actions");
  actions.append(
    tourButton("btn btn--ghost", "onboarding.skip", onboardingHide),
    tourButton(
      "btn btn--primary",
      step.mode === "next" ? "onboarding.next" : "onboarding.done",
      onboardingAdvance,
    ),
  );
  bubble.append(text, actions);

  const W = window.innerWidth;
  const H = window.innerHeight;
  const left = Math.max(Math.min(box.left, W - 340), 8);
  const below = box.top + box.height + 12;
  const top = below + 130 < H ? below : Math.max(box.top - 130, 8);
  bubble.style.left = `${left}px`;
  bubble.style.top = `${top}px`;

  root.append(frame, bubble);
  document.body.appendChild(root);
}

function onboardingAdvance() {
  onboardingStep += 1;
  if (onboardingStep >= ONBOARD_STEPS.length) onboardingHide();
  else renderOnboarding();
}

function onboardingHide() {
  onboardingActive = false;
  const root = $("onboarding-root");
  if (root) root.remove();
  command.setSetting("onboarding_done", "1").catch(() => {});
}

// ---- title bar ----------------------------------------------------------------------------------

// The Help menu's page; only https addresses may be opened.
const HELP_URL = "https://vorn.app/";

function windowCall(run) {
  Promise.resolve()
    .then(run)
    .catch((error) => reportJs("titlebar", error));
}

async function refreshMaxButton() {
  let maximized;
  try {
    maximized = await shell.window.isMaximized();
  } catch {
    return;
  }
  // SVG elements have no `hidden` property: only the attribute hides them.
  el.winMax.querySelector(".titlebar__max-icon").toggleAttribute("hidden", maximized);
  el.winMax.querySelector(".titlebar__restore-icon").toggleAttribute("hidden", !maximized);
  const label = t(maximized ? "titlebar.restore" : "titlebar.maximize");
  el.winMax.title = label;
  el.winMax.setAttribute("aria-label", label);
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

function setMenuOpen(menu, open) {
  menu.panel.hidden = !open;
  menu.button.classList.toggle("titlebar__menu-btn--open", open);
}

function closeMenus() {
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

function installTitlebar() {
  el.winMin.addEventListener("click", () => windowCall(() => shell.window.minimize()));
  el.winMax.addEventListener("click", () => windowCall(() => shell.window.toggleMaximize()));
  el.winClose.addEventListener("click", () => windowCall(() => shell.window.close()));
  Promise.resolve()
    .then(() => shell.window.onResized(refreshMaxButton))
    .catch((error) => console.error("onResized:", error));
  refreshMaxButton();

  // The window has no system frame: a press on the title bar's free area moves the window.
  const drag = el.titlebar.querySelector("[data-vorn-drag-region]");
  drag.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.target.closest("button")) return;
    if (event.detail === 2) windowCall(() => shell.window.toggleMaximize());
    else windowCall(() => shell.window.startDragging());
  });

  for (const menu of MENUS) {
    menu.button.addEventListener("click", () => toggleMenu(menu));
  }
  document.addEventListener("click", (event) => {
    for (const menu of MENUS) {
      if (!menu.button.contains(event.target) && !menu.panel.contains(event.target)) {
        setMenuOpen(menu, false);
      }
    }
  });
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
    Promise.resolve()
      .then(() => shell.opener.openUrl(HELP_URL))
      .catch((error) => reportJs("menu", error));
  });
}

// ---- file drops ---------------------------------------------------------------------------------

// The page takes no drops: a file dropped on the window would otherwise replace the interface.
function refuseDrops() {
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
  });
  document.addEventListener("drop", (event) => event.preventDefault());
}

// ---- keyboard -----------------------------------------------------------------------------------

function installKeyboard() {
  // Escape in the tag editor's input closes only the editor, nothing behind it.
  photoEl.editInput.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    closeEditDialog();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    closeContextMenu();
    // An open title-bar menu lies above everything else: the press closes only the menu.
    if (MENUS.some((menu) => !menu.panel.hidden)) {
      closeMenus();
      return;
    }
    // One press closes at most one thing, the topmost first.
    if (selectMode) {
      if (!photoEl.tagpickOverlay.hidden) closeTagPicker();
      else if (!photoEl.rateOverlay.hidden) closeBarDialog(photoEl.rateOverlay);
      else if (!el.confirmOverlay.hidden) closeConfirmDialog();
      else if (!photoEl.editOverlay.hidden) closeEditDialog();
      else if (!photoEl.previewOverlay.hidden) closePreview();
      else setSelectMode(false);
    } else if (!photoEl.previewOverlay.hidden) {
      closePreview();
    }
  });
}

// ---- start --------------------------------------------------------------------------------------

const TOUR_DELAY_MS = 900;
const UPDATE_CHECK_DELAY_MS = 2000;
const UPDATE_RETRY_DELAY_MS = 30000;
const REJECT_ANALYSIS_DELAY_MS = 5000;

installTitlebar();
installSidebar();
installPhotos();
installFolders();
installRejects();
installDuplicates();
installTags();
installSettings();
installConfirmDialog();
installUpdateBanner();
installKeyboard();
refuseDrops();
listenToBackend();

async function start() {
  try {
    await initI18n();
  } catch (error) {
    console.error("language:", error);
  }
  applyStaticI18n();
  applySidebar(el.sidebar.classList.contains("sidebar--open"));
  // The title bar asked the window's state before the language was known.
  refreshMaxButton();
  // The colour dots' tooltips are the language's names, so they are drawn once it is known.
  renderFilterDots();
  renderSelectionDots();
  initTheme();
  applyFx();

  debugMode = (await settingOr("debug", "0")) === "1";
  loadPhotos();
  loadFolders();
  startFillFallback();

  // The first placement jumps straight to the active button instead of sliding there.
  el.sidebarIndicator.classList.add("sidebar__indicator--instant");
  updateSidebarIndicator();
  nextFrame(() => el.sidebarIndicator.classList.remove("sidebar__indicator--instant"));
  el.galleryView.classList.add("iconbar__btn--scoped");

  detectAndReportRenderer();

  // The later steps are counted from this answer; a failed read shows no tour.
  try {
    const onboardingDone = await command.getSetting("onboarding_done");
    if (onboardingDone !== "1") setTimeout(onboardingShow, TOUR_DELAY_MS);
  } catch (error) {
    console.error("get_setting onboarding_done:", error);
  }
  setTimeout(async () => {
    if (!(await checkForUpdates(false))) {
      setTimeout(() => checkForUpdates(false), UPDATE_RETRY_DELAY_MS);
    }
  }, UPDATE_CHECK_DELAY_MS);
  setTimeout(ensureRejectAnalysis, REJECT_ANALYSIS_DELAY_MS);
}

start();
