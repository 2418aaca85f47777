// The settings view's appearance: the theme and the visual effects, kept in the page's own
// storage and applied to the whole page.
import { t } from "../../../i18n.js";
import { $, readStorage, writeStorage } from "../../page.js";

const appearanceEl = {
  themeOptions: $("theme-options"),
  fxAnim: $("toggle-fx-anim"),
  fxShadow: $("toggle-fx-shadow"),
  fxGlass: $("toggle-fx-glass"),
  fxAnimState: $("fx-anim-state"),
  fxShadowState: $("fx-shadow-state"),
  fxGlassState: $("fx-glass-state"),
};

const THEME_KEY = "vorn-theme";
const FX_ANIM_KEY = "vorn-fx-anim";
const FX_SHADOW_KEY = "vorn-fx-shadow";
const FX_GLASS_KEY = "vorn-fx-glass";
const FX_SWITCHES = [
  { key: FX_ANIM_KEY, button: appearanceEl.fxAnim, state: appearanceEl.fxAnimState },
  { key: FX_SHADOW_KEY, button: appearanceEl.fxShadow, state: appearanceEl.fxShadowState },
  { key: FX_GLASS_KEY, button: appearanceEl.fxGlass, state: appearanceEl.fxGlassState },
];

const fxOn = (key) => (readStorage(key) ?? "1") === "1";
export const onOffText = (on) => t(on ? "settings.on" : "settings.off");

function applyTheme(theme) {
  document.documentElement.setAttribute("data-theme", theme);
}

export function initTheme() {
  applyTheme(readStorage(THEME_KEY) || "dark");
}

export function renderThemeButtons() {
  const theme = document.documentElement.getAttribute("data-theme") || "dark";
  for (const btn of appearanceEl.themeOptions.querySelectorAll("[data-theme]")) {
    btn.classList.toggle("btn--active", btn.dataset.theme === theme);
  }
}

export function applyFx() {
  document.body.classList.toggle("fx-anim-off", !fxOn(FX_ANIM_KEY));
  document.body.classList.toggle("fx-shadow-off", !fxOn(FX_SHADOW_KEY));
  document.body.classList.toggle("fx-glass", fxOn(FX_GLASS_KEY));
  for (const { key, button, state } of FX_SWITCHES) {
    state.textContent = onOffText(fxOn(key));
    button.classList.toggle("btn--active", fxOn(key));
  }
}

export function installAppearance() {
  for (const btn of appearanceEl.themeOptions.querySelectorAll("[data-theme]")) {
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
}
