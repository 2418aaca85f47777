// The settings view: language, appearance, hardware decoding, the thumbnail cache, the AI
// provider and model status, the graphics device, the update check and the debug log.
import { onLanguageChange, currentLang, setLanguage, t } from "../../../i18n.js";
import { command, settingOr } from "../../bridge.js";
import { checkForUpdates } from "../../update.js";
import { num, reactTo } from "../../events.js";
import { el, isVisible, switchView } from "../../frame.js";
import { redrawCurrentGrid } from "../../grid/grid.js";
import { forgetThumbnails } from "../../grid/thumbnails.js";
import { $, alertError } from "../../page.js";
import { applyFx, installAppearance, onOffText, renderThemeButtons } from "./appearance.js";
import { installDebugSwitch, renderDebug } from "./debuglog.js";

const settingsEl = {
  langOptions: $("lang-options"),
  hwDecode: $("toggle-hw-decode"),
  hwDecodeHint: $("hw-decode-hint"),
  restart: $("btn-restart"),
  clearCache: $("btn-clear-cache"),
  cacheHint: $("cache-hint"),
  aiProviderOptions: $("ai-provider-options"),
  modelStatus: $("model-status"),
  modelHint: $("model-hint"),
  checkUpdate: $("btn-check-update"),
  gpuStatus: $("gpu-status"),
};

// Values read from the backend once per run, at the first drawing.
let hwDecodeValue = null;
let hwDecodePending = false;
let aiProvider = null;
let modelBaseText = "…";
let aiProgress = null;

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

export function detectAndReportRenderer() {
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
  forgetThumbnails();
  redrawCurrentGrid();
  settingsEl.cacheHint.hidden = false;
  setTimeout(() => {
    settingsEl.cacheHint.hidden = true;
  }, 3000);
}

export function installSettings() {
  el.navSettings.addEventListener("click", () => {
    switchView("settings");
    renderSettings();
  });
  for (const btn of settingsEl.langOptions.querySelectorAll("[data-lang]")) {
    btn.addEventListener("click", () => setLanguage(btn.dataset.lang));
  }
  installAppearance();
  settingsEl.hwDecode.addEventListener("click", toggleHwDecode);
  settingsEl.restart.addEventListener("click", () =>
    command.restartApp().catch((error) => console.error("restart_app:", error)),
  );
  settingsEl.clearCache.addEventListener("click", clearThumbnailCache);
  for (const btn of settingsEl.aiProviderOptions.querySelectorAll("[data-provider]")) {
    btn.addEventListener("click", () => chooseAiProvider(btn.dataset.provider));
  }
  settingsEl.checkUpdate.addEventListener("click", () => checkForUpdates(true));
  installDebugSwitch();
}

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

export function registerSettingsReactions() {
  reactTo("ai-queue-status", (payload) => {
    aiProgress = { done: num(payload.done), remaining: num(payload.remaining) };
    renderModelStatus();
  });

  reactTo("model-download", onModelDownload);

  onLanguageChange(() => {
    if (isVisible("settings")) renderSettings();
  });
}
