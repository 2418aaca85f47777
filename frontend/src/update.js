// The update check, at start and from the settings, and the banner that offers a new version.
import { onLanguageChange, t } from "../i18n.js";
import { command } from "./bridge.js";
import { $, openInBrowser, toast } from "./page.js";

const updateEl = {
  banner: $("update-banner"),
  text: $("update-text"),
  download: $("btn-update-download"),
  later: $("btn-update-later"),
};

let updateUrl = "";
// The version the banner offers, kept so that its text follows a language switch.
let updateVersion = "";

function writeBannerText() {
  updateEl.text.textContent = t("update.available", { version: updateVersion });
}

function showUpdateBanner(version, url) {
  updateUrl = url;
  updateVersion = version;
  writeBannerText();
  updateEl.banner.hidden = false;
}

// Returns false when the check failed, which the start sequence retries once. The backend
// answers a check it could not make (no network, no manifest entry) without a published digest
// instead of rejecting the call, so that answer is a failure too, never "up to date".
export async function checkForUpdates(manual) {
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
  updateEl.banner.hidden = true;
  if (!updateUrl) return;
  openInBrowser(updateUrl, "update", t("update.openFailed", { url: updateUrl }));
}

export function installUpdateBanner() {
  updateEl.download.addEventListener("click", downloadUpdate);
  updateEl.later.addEventListener("click", () => {
    updateEl.banner.hidden = true;
  });
  onLanguageChange(() => {
    if (!updateEl.banner.hidden) writeBannerText();
  });
}
