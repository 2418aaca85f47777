// The VORN interface: one module over the static page of index.html. It reaches the backend
// only through the shell's bridge (window.__VORN_SHELL__), fills and shows the page's elements,
// and keeps its state in module variables.
import {
  t,
  setLanguage,
  initI18n,
  currentLang,
  applyStaticI18n,
  onLanguageChange,
} from "./i18n.js";

// ---- reporting page failures to the backend log ----------------------------------------------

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

window.addEventListener("error", (event) => {
  const message = event.message || (event.error !== undefined ? event.error : "");
  reportJs("error", `${message} @ ${event.filename || "?"}:${event.lineno || "?"}`);
});
window.addEventListener("unhandledrejection", (event) => {
  const reason = event.reason;
  const text = (reason && (reason.stack || reason.message)) || reason || String(reason);
  reportJs("rejection", text);
});

// ---- the shell and the backend ----------------------------------------------------------------

const shell = window.__VORN_SHELL__;
// The Help menu's page; only https addresses may be opened.
const HELP_URL = "https://vorn.app/";

// Calls a backend command; a command without arguments is called without an object. A bridge
// that throws synchronously becomes a rejected promise like any failed command.
function invoke(cmd, args) {
  try {
    return args === undefined ? shell.invoke(cmd) : shell.invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

// Failures of actions the user started: the error text, unchanged, in the native message box.
function alertError(error) {
  const text =
    typeof error === "string" ? error : error && error.message ? error.message : String(error);
  Promise.resolve()
    .then(() => shell.dialog.message(text))
    .catch((failure) => console.error("message box:", failure, text));
}

function toast(message) {
  const el = document.createElement("div");
  el.className = "toast";
  el.textContent = message;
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

// ---- element references (looked up once) ------------------------------------------------------

const $ = (id) => document.getElementById(id);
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
  sidePanel: $("side-panel"),
  panelResizer: $("panel-resizer"),
  searchInput: $("search-input"),
  semanticInput: $("semantic-search-input"),
  selectModeButtons: [$("btn-select-mode"), $("btn-select-mode-rejects"), $("btn-dup-select")],
  grids: [$("photo-grid"), $("reject-grid"), $("dup-grid")],
  photoGrid: $("photo-grid"),
  photoStatus: $("photo-status"),
  rejectStatus: $("reject-status"),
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
  checkUpdate: $("btn-check-update"),
  debugToggle: $("toggle-debug"),
  gpuStatus: $("gpu-status"),
  debugLog: $("debug-log"),
  selectionBar: $("selection-bar"),
  selectionBarSecondary: $("selection-bar-secondary"),
  selectionCancel: $("btn-selection-cancel"),
  previewOverlay: $("preview-overlay"),
  previewClose: $("preview-close"),
  editOverlay: $("edit-overlay"),
  editInput: $("edit-input"),
  editCancel: $("edit-cancel"),
  tagpickOverlay: $("tagpick-overlay"),
  tagpickCancel: $("tagpick-cancel"),
  confirmOverlay: $("confirm-overlay"),
  confirmText: $("confirm-text"),
  confirmCancel: $("confirm-cancel"),
  confirmOk: $("confirm-ok"),
  clearTags: $("btn-clear-tags"),
  taggingBadge: $("tagging-badge"),
  taggingTitle: $("tagging-title"),
  taggingFill: $("tagging-fill"),
  taggingCount: $("tagging-count"),
  rejectBadge: $("reject-badge"),
  rejectFill: $("reject-fill"),
  rejectCount: $("reject-count"),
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

// ---- module state -------------------------------------------------------------------------------

let debugMode = false;
let selectMode = false;
let currentPhotos = [];
let folderList = null;
let rejectAnalysisTriggered = false;

// Settings view (values read from the backend once per run, at the first drawing).
let hwDecodeValue = null;
let hwDecodePending = false;
let aiProvider = null;
let modelBaseText = "…";
let aiProgress = null;
let debugValue = null;
let logPollTimer = null;
let confirmCallback = null;
let updateUrl = "";

// First-run tour.
let onboardingActive = false;
let onboardingStep = 0;

const isVisible = (name) => !VIEWS[name].classList.contains("view--hidden");
const visibleView = () => Object.keys(VIEWS).find(isVisible) || "photos";
const photoSearchActive = () =>
  el.searchInput.value.trim() !== "" || el.semanticInput.value.trim() !== "";

// ---- views and navigation -----------------------------------------------------------------------

function updateSidebarIndicator() {
  const active = el.sidebar.querySelector(".sidebar__btn--active") || el.navPhotos;
  el.sidebarIndicator.style.transform = `translateY(${active.offsetTop + 6}px)`;
}

function closeSidePanel() {
  el.sidePanel.classList.remove("sidepanel--open");
  el.panelResizer.classList.remove("panel-resizer--on");
  for (const btn of el.iconbar.querySelectorAll(".iconbar__btn--active")) {
    btn.classList.remove("iconbar__btn--active");
  }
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
  if (!onGrid) closeSidePanel();
  // Multi-select belongs to one page and never carries over to another.
  if (selectMode && gridVisibleBefore.length > 0 && !gridVisibleBefore.includes(name)) {
    setSelectMode(false);
  }
  nextFrame(updateSidebarIndicator);
}

function applySidebar(open) {
  el.sidebar.classList.toggle("sidebar--open", open);
  el.sidebarToggle.querySelector(".sidebar__toggle-icon").textContent = open ? "◀" : "▶";
  el.sidebarToggle.title = t(open ? "sidebar.collapse" : "sidebar.expand");
  writeStorage("vorn-sidebar", open ? "1" : "0");
}

// The photo library's loaders. The grids that show their results are built on these lists.
async function loadPhotos() {
  try {
    currentPhotos = await invoke("get_photos", { folderId: null });
  } catch (error) {
    console.error("get_photos:", error);
    return;
  }
  renderPhotos(currentPhotos);
}

function renderPhotos(photos) {
  el.photoGrid.replaceChildren();
  if (photos.length === 0) {
    const empty = document.createElement("div");
    empty.className = "empty";
    empty.textContent = t("photos.empty");
    el.photoGrid.appendChild(empty);
  }
  el.photoStatus.textContent = t("photos.status.count", { count: photos.length });
}

async function loadFolders() {
  try {
    folderList = await invoke("get_folders");
  } catch (error) {
    console.error("get_folders:", error);
  }
}

async function ensureRejectAnalysis() {
  if (rejectAnalysisTriggered) return;
  rejectAnalysisTriggered = true;
  try {
    await invoke("compute_reject_metrics");
  } catch (error) {
    console.error("compute_reject_metrics:", error);
  }
}

// ---- multi-select and overlays ------------------------------------------------------------------

function setSelectionBarVisible(visible) {
  el.selectionBar.hidden = !(visible && selectMode);
  el.selectionBarSecondary.hidden = !(visible && selectMode);
}

function setSelectMode(on) {
  selectMode = on;
  for (const grid of el.grids) grid.classList.toggle("selecting", on);
  for (const btn of el.selectModeButtons) {
    btn.textContent = t(on ? "photos.selectDone" : "photos.selectMode");
    btn.classList.toggle("btn--active", on);
  }
  setSelectionBarVisible(true);
}

function closeTagPicker() {
  el.tagpickOverlay.hidden = true;
  setSelectionBarVisible(true);
}

function closeEditDialog() {
  el.editOverlay.hidden = true;
}

function closePreview() {
  el.previewOverlay.hidden = true;
}

function closeContextMenu() {
  for (const menu of document.querySelectorAll(".ctx-menu")) menu.remove();
}

// ---- theme and effects --------------------------------------------------------------------------

const THEME_KEY = "vorn-theme";
const FX_ANIM_KEY = "vorn-fx-anim";
const FX_SHADOW_KEY = "vorn-fx-shadow";
const FX_GLASS_KEY = "vorn-fx-glass";
const FX_SWITCHES = [
  { key: FX_ANIM_KEY, button: el.fxAnim, state: el.fxAnimState },
  { key: FX_SHADOW_KEY, button: el.fxShadow, state: el.fxShadowState },
  { key: FX_GLASS_KEY, button: el.fxGlass, state: el.fxGlassState },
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
  for (const btn of el.themeOptions.querySelectorAll("[data-theme]")) {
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

// ---- settings view ------------------------------------------------------------------------------

// Reads a setting once; a missing value or a failed read gives the setting's default.
async function settingOr(key, fallback) {
  try {
    const value = await invoke("get_setting", { key });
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
  markOption(el.langOptions, "data-lang", currentLang());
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
  el.hwDecode.textContent = onOffText(on);
  el.hwDecode.classList.toggle("btn--active", on);
  el.hwDecodeHint.hidden = !hwDecodePending;
  el.restart.disabled = !hwDecodePending;
}

function renderAiProvider() {
  markOption(el.aiProviderOptions, "data-provider", aiProvider);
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
  el.modelStatus.textContent = text;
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
    setModelStatus(modelStatusText(String(await invoke("get_ai_status"))));
  } catch (error) {
    console.error("get_ai_status:", error);
  }
}

async function renderDebug() {
  if (debugValue === null) debugValue = await settingOr("debug", "0");
  const on = debugValue === "1";
  debugMode = on;
  el.debugToggle.textContent = onOffText(on);
  el.debugToggle.classList.toggle("btn--active", on);
  el.debugLog.hidden = !on;
  if (on) startLogPolling();
  else stopLogPolling();
}

async function pollLogs() {
  if (debugValue !== "1" || el.debugLog.hidden) return;
  let lines;
  try {
    lines = await invoke("get_logs", { limit: 300 });
  } catch (error) {
    console.error("get_logs:", error);
    return;
  }
  const panel = el.debugLog;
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
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    if (!info) return "WebGL available";
    const vendor = gl.getParameter(info.UNMASKED_VENDOR_WEBGL);
    return `${vendor} / ${gl.getParameter(info.UNMASKED_RENDERER_WEBGL)}`;
  } catch {
    return "";
  }
}

function detectAndReportRenderer() {
  const renderer = detectRenderer();
  if (renderer) {
    const software = renderer.toLowerCase().includes("swiftshader");
    el.gpuStatus.textContent =
      t("settings.gpu", { renderer }) + (software ? ` ${t("settings.gpuSoftware")}` : "");
  } else {
    el.gpuStatus.textContent = t("settings.gpuUnknown");
  }
  invoke("report_renderer", { renderer: renderer || "unknown" }).catch((error) =>
    console.error("report_renderer:", error),
  );
}

// Both clicks of a quick double click compute the same next value from the state before the
// first answer, so the pair stores one change.
async function toggleHwDecode() {
  const next = hwDecodeValue === "1" ? "0" : "1";
  try {
    await invoke("set_setting", { key: "hw_decode", value: next });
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
    await invoke("set_debug_mode", { enabled: next === "1" });
  } catch (error) {
    alertError(error);
    return;
  }
  debugValue = next;
  await renderDebug();
  renderPhotos(currentPhotos);
}

async function chooseAiProvider(provider) {
  if (provider === aiProvider) return;
  try {
    await invoke("set_ai_provider", { provider });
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
    await invoke("clear_cache");
  } catch (error) {
    alertError(error);
    return;
  }
  renderPhotos(currentPhotos);
  el.cacheHint.hidden = false;
  setTimeout(() => {
    el.cacheHint.hidden = true;
  }, 3000);
}

// ---- confirm dialog -----------------------------------------------------------------------------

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

// ---- update check and banner --------------------------------------------------------------------

function showUpdateBanner(version, url) {
  updateUrl = url;
  el.updateText.textContent = t("update.available", { version });
  el.updateBanner.hidden = false;
}

// Returns false only when the call itself failed, which the start sequence retries once.
async function checkForUpdates(manual) {
  let result;
  try {
    result = await invoke("check_update");
  } catch (error) {
    console.error("check_update:", error);
    if (manual) toast(t("update.offline"));
    return false;
  }
  if (result && result.available === true) {
    showUpdateBanner(result.version || "", result.url || "");
  } else if (manual) {
    toast(t("update.upToDate"));
  }
  return true;
}

function downloadUpdate() {
  el.updateBanner.hidden = true;
  if (!updateUrl) return;
  Promise.resolve()
    .then(() => shell.opener.openUrl(updateUrl))
    .catch(alertError);
}

// ---- first-run tour -----------------------------------------------------------------------------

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
  const btn = document.createElement("button");
  btn.type = "button";
  btn.className = className;
  btn.textContent = t(key);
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
  const frame = document.createElement("div");
  frame.className = "onboarding-box";
  Object.assign(frame.style, {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
  });

  const bubble = document.createElement("div");
  bubble.className = "onboarding-bubble";
  const text = document.createElement("div");
  text.className = "onboarding-bubble__text";
  text.textContent = t(step.text);
  const actions = document.createElement("div");
  actions.className = "onboarding-actions";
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
  invoke("set_setting", { key: "onboarding_done", value: "1" }).catch(() => {});
}

// ---- title bar ----------------------------------------------------------------------------------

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
  el.winMax.querySelector(".titlebar__max-icon").hidden = maximized;
  el.winMax.querySelector(".titlebar__restore-icon").hidden = !maximized;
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

function showPhotosView() {
  switchView("photos");
  if (!photoSearchActive()) loadPhotos();
}

function showRejectsView() {
  switchView("rejects");
  ensureRejectAnalysis();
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
  $("app-menu-import").addEventListener("click", closeMenus);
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
    switchView("duplicates");
  });
  $("app-menu-help-website").addEventListener("click", () => {
    closeMenus();
    Promise.resolve()
      .then(() => shell.opener.openUrl(HELP_URL))
      .catch((error) => reportJs("menu", error));
  });

  // The browser's own menu never shows; a right-click outside a card closes the card menu.
  document.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    if (!event.target.closest(".card")) closeContextMenu();
  });
}

// ---- navigation and controls --------------------------------------------------------------------

function installControls() {
  el.navPhotos.addEventListener("click", () => {
    const shown = visibleView();
    if (shown === "photos") {
      if (!photoSearchActive()) loadPhotos();
    } else if (!GRID_VIEWS.includes(shown)) {
      switchView("photos");
      loadPhotos();
    }
  });
  el.navFolders.addEventListener("click", () => {
    switchView("folders");
    loadFolders();
  });
  el.navTags.addEventListener("click", () => switchView("tags"));
  el.navSettings.addEventListener("click", () => {
    switchView("settings");
    renderSettings();
  });
  el.galleryView.addEventListener("click", showPhotosView);
  el.rejectsView.addEventListener("click", showRejectsView);
  el.dupView.addEventListener("click", () => switchView("duplicates"));
  el.sidebarToggle.addEventListener("click", () =>
    applySidebar(!el.sidebar.classList.contains("sidebar--open")),
  );
  for (const btn of el.selectModeButtons) {
    btn.addEventListener("click", () => setSelectMode(!selectMode));
  }
  el.selectionCancel.addEventListener("click", () => setSelectMode(false));
  el.previewClose.addEventListener("click", closePreview);
  el.editCancel.addEventListener("click", closeEditDialog);
  el.tagpickCancel.addEventListener("click", closeTagPicker);

  // Settings.
  for (const btn of el.langOptions.querySelectorAll("[data-lang]")) {
    btn.addEventListener("click", () => setLanguage(btn.dataset.lang));
  }
  for (const btn of el.themeOptions.querySelectorAll("[data-theme]")) {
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
  el.hwDecode.addEventListener("click", toggleHwDecode);
  el.restart.addEventListener("click", () =>
    invoke("restart_app").catch((error) => console.error("restart_app:", error)),
  );
  el.clearCache.addEventListener("click", clearThumbnailCache);
  for (const btn of el.aiProviderOptions.querySelectorAll("[data-provider]")) {
    btn.addEventListener("click", () => chooseAiProvider(btn.dataset.provider));
  }
  el.checkUpdate.addEventListener("click", () => checkForUpdates(true));
  el.debugToggle.addEventListener("click", toggleDebug);

  // Confirm dialog: OK closes first, so the action runs with the dialog gone.
  el.confirmOk.addEventListener("click", () => {
    const callback = confirmCallback;
    closeConfirmDialog();
    if (callback) callback();
  });
  el.confirmCancel.addEventListener("click", closeConfirmDialog);
  el.clearTags.addEventListener("click", () =>
    confirmDialog(t("tags.clearAllConfirm"), async () => {
      try {
        await invoke("clear_all_tags");
      } catch (error) {
        alertError(error);
        return;
      }
      if (isVisible("photos")) loadPhotos();
    }),
  );
  el.confirmOverlay.addEventListener("click", (event) => {
    if (event.target === el.confirmOverlay) closeConfirmDialog();
  });

  el.updateDownload.addEventListener("click", downloadUpdate);
  el.updateLater.addEventListener("click", () => {
    el.updateBanner.hidden = true;
  });
}

// ---- keyboard -----------------------------------------------------------------------------------

function installKeyboard() {
  // Escape in the tag editor's input closes only the editor, nothing behind it.
  el.editInput.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    closeEditDialog();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    closeContextMenu();
    // One press closes at most one thing, the topmost first.
    if (selectMode) {
      if (!el.tagpickOverlay.hidden) closeTagPicker();
      else if (!el.editOverlay.hidden) closeEditDialog();
      else if (!el.previewOverlay.hidden) closePreview();
      else setSelectMode(false);
    } else if (!el.previewOverlay.hidden) {
      closePreview();
    }
  });
}

// ---- backend events -----------------------------------------------------------------------------

const num = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function onAiQueueStatus(payload) {
  const done = num(payload.done);
  const remaining = num(payload.remaining);
  aiProgress = { done, remaining };
  renderModelStatus();
  if (remaining <= 0) {
    el.taggingBadge.hidden = true;
    if (isVisible("photos") && !photoSearchActive()) loadPhotos();
    return;
  }
  const tagging = payload.tagging === true;
  el.taggingTitle.textContent = t(tagging ? "tagging.badge" : "tagging.indexing");
  el.taggingCount.textContent = t(tagging ? "tagging.remaining" : "tagging.indexingRemaining", {
    count: remaining,
  });
  el.taggingFill.style.width = `${Math.round((done / (done + remaining)) * 100)}%`;
  el.taggingBadge.hidden = false;
}

function onModelDownload(payload) {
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

function onRejectProgress(payload) {
  const done = num(payload.done);
  const total = num(payload.total);
  if (total <= 0) return;
  el.rejectStatus.textContent = t("rejects.analyzing", { done, total });
  el.rejectCount.textContent = `${done}/${total}`;
  el.rejectFill.style.width = `${Math.round((done / total) * 100)}%`;
  el.rejectBadge.hidden = false;
}

function onRejectComplete() {
  el.rejectBadge.hidden = true;
  el.rejectStatus.textContent = t("photos.status.count", { count: 0 });
}

async function onScanComplete() {
  rejectAnalysisTriggered = false;
  await loadPhotos();
  loadFolders();
}

function installEventListeners() {
  const listeners = {
    "ai-queue-status": onAiQueueStatus,
    "model-download": onModelDownload,
    "reject-analysis-progress": onRejectProgress,
    "reject-analysis-complete": onRejectComplete,
    "scan-complete": onScanComplete,
  };
  for (const [name, handler] of Object.entries(listeners)) {
    Promise.resolve()
      .then(() => shell.listen(name, (event) => handler(event.payload || {})))
      .catch((error) => console.error(`listen ${name}:`, error));
  }
  onLanguageChange(() => {
    applyStaticI18n();
    initTheme();
    nextFrame(updateSidebarIndicator);
    // Texts the script sets itself follow the language too.
    applySidebar(el.sidebar.classList.contains("sidebar--open"));
    refreshMaxButton();
    setSelectMode(selectMode);
    if (isVisible("photos")) renderPhotos(currentPhotos);
    if (isVisible("settings")) renderSettings();
  });
}

// ---- start --------------------------------------------------------------------------------------

const TOUR_DELAY_MS = 900;
const UPDATE_CHECK_DELAY_MS = 2000;
const UPDATE_RETRY_DELAY_MS = 30000;
const REJECT_ANALYSIS_DELAY_MS = 5000;

installTitlebar();
applySidebar(readStorage("vorn-sidebar") !== "0");
installControls();
installKeyboard();
installEventListeners();

async function start() {
  try {
    await initI18n();
  } catch (error) {
    console.error("language:", error);
  }
  applyStaticI18n();
  applySidebar(el.sidebar.classList.contains("sidebar--open"));
  initTheme();
  applyFx();

  debugMode = (await settingOr("debug", "0")) === "1";
  loadPhotos();
  loadFolders();

  // The first placement jumps straight to the active button instead of sliding there.
  el.sidebarIndicator.classList.add("sidebar__indicator--instant");
  updateSidebarIndicator();
  nextFrame(() => el.sidebarIndicator.classList.remove("sidebar__indicator--instant"));
  el.galleryView.classList.add("iconbar__btn--scoped");

  detectAndReportRenderer();

  // The later steps are counted from this answer; a failed read shows no tour.
  try {
    const onboardingDone = await invoke("get_setting", { key: "onboarding_done" });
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
