// The page's start: every part is registered and wired in this order, then the start routine
// fills the page from the backend's settings and lists and sets the later steps' timers.
// First, before any other module runs: the page's error hooks.
import "./failures.js";
import { applyStaticI18n, initI18n } from "../i18n.js";
import { command, settingOr } from "./bridge.js";
import { refuseDrops } from "./chrome/drops.js";
import { installKeyboard } from "./chrome/keyboard.js";
import { installNotices } from "./chrome/notices.js";
import { installSelectionBarPlacement } from "./chrome/selectionbars.js";
import { installTitlebar, refreshMaxButton } from "./chrome/titlebar.js";
import { onboardingShow } from "./chrome/tour.js";
import { installConfirmDialog } from "./confirm.js";
import { listenToBackend } from "./events.js";
import {
  el,
  installSidebar,
  markPlatform,
  refreshSidebar,
  updateSidebarIndicator,
} from "./frame.js";
import { setShowScores } from "./grid/cards.js";
import { renderFilterDots } from "./grid/filters.js";
import { followLanguage } from "./language.js";
import { nextFrame } from "./page.js";
import { checkForUpdates, installUpdateBanner } from "./update.js";
import { installDuplicates, registerDuplicatesReactions } from "./views/duplicates.js";
import { installFolders, loadFolders, registerFoldersReactions } from "./views/folders.js";
import { renderSelectionDots } from "./views/photos/batch.js";
import {
  installPhotos,
  loadPhotos,
  registerPhotosReactions,
  startFillFallback,
} from "./views/photos/index.js";
import { ensureRejectAnalysis, installRejects, registerRejectsReactions } from "./views/rejects.js";
import { applyFx, initTheme } from "./views/settings/appearance.js";
import {
  detectAndReportRenderer,
  installSettings,
  registerSettingsReactions,
} from "./views/settings/index.js";
import { installTags, registerTagsReactions } from "./views/tags.js";

const TOUR_DELAY_MS = 900;
const UPDATE_CHECK_DELAY_MS = 2000;
const UPDATE_RETRY_DELAY_MS = 30000;
const REJECT_ANALYSIS_DELAY_MS = 5000;

markPlatform();
// The frame's language hook comes first, so the page's static texts are in place before the
// views set their own; the views' reactions to one event run in this order.
followLanguage();
registerPhotosReactions();
registerFoldersReactions();
registerRejectsReactions();
registerDuplicatesReactions();
registerTagsReactions();
registerSettingsReactions();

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
installSelectionBarPlacement();
installNotices();
refuseDrops();
listenToBackend();

async function start() {
  try {
    await initI18n();
  } catch (error) {
    console.error("language:", error);
  }
  applyStaticI18n();
  refreshSidebar();
  // The title bar asked the window's state before the language was known.
  refreshMaxButton();
  // The colour dots' tooltips are the language's names, so they are drawn once it is known.
  renderFilterDots();
  renderSelectionDots();
  initTheme();
  applyFx();

  setShowScores((await settingOr("debug", "0")) === "1");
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
