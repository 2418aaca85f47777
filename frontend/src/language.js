// The frame follows a language change: the static texts, the theme, the sidebar and the title
// bar's maximize button.
import { applyStaticI18n, onLanguageChange } from "../i18n.js";
import { refreshMaxButton } from "./chrome/titlebar.js";
import { refreshSidebar, updateSidebarIndicator } from "./frame.js";
import { nextFrame } from "./page.js";
import { initTheme } from "./views/settings/appearance.js";

// Registered before any view's hook, so the page's static texts are in place before the views
// set their own.
export function followLanguage() {
  onLanguageChange(() => {
    applyStaticI18n();
    initTheme();
    nextFrame(updateSidebarIndicator);
    // Texts the script sets itself follow the language too.
    refreshSidebar();
    refreshMaxButton();
  });
}
