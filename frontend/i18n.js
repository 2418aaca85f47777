// The interface's texts in two languages: the current language, translation of dotted keys with
// {name} placeholders, filling of the static page, and the user's language choice, stored in
// the backend's "language" setting.
import { MESSAGES } from "./locales/messages.js";

export const SUPPORTED = ["en-US", "zh-CN"];
export const DEFAULT_LANG = "en-US";

let lang = DEFAULT_LANG;
let messages = loadMessages(DEFAULT_LANG);
const listeners = [];

function loadMessages(code) {
  const tree = Object.prototype.hasOwnProperty.call(MESSAGES, code) ? MESSAGES[code] : undefined;
  if (!tree) throw new Error(`locale not found: ${code}`);
  return tree;
}

function invoke(cmd, args) {
  return window.__VORN_SHELL__.invoke(cmd, args);
}

export function currentLang() {
  return lang;
}

// Returns the text of `key` in the current language with every {name} of `params` filled in;
// a key that names no text (missing, or a group) comes back as the key itself, so a gap in a
// table shows up on screen instead of as an empty label.
export function t(key, params) {
  let node = messages;
  for (const part of String(key).split(".")) {
    if (
      node === null ||
      typeof node !== "object" ||
      !Object.prototype.hasOwnProperty.call(node, part)
    ) {
      return key;
    }
    node = node[part];
  }
  if (typeof node !== "string") return key;
  let text = node;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

const STATIC_ATTRIBUTES = [
  [
    "data-i18n",
    (el, text) => {
      el.textContent = text;
    },
  ],
  [
    "data-i18n-placeholder",
    (el, text) => {
      el.setAttribute("placeholder", text);
    },
  ],
  [
    "data-i18n-title",
    (el, text) => {
      el.setAttribute("title", text);
    },
  ],
  [
    "data-i18n-aria",
    (el, text) => {
      el.setAttribute("aria-label", text);
    },
  ],
];

// Fills every element of the page that names its text by one of the data-i18n attributes.
export function applyStaticI18n() {
  document.documentElement.setAttribute("lang", lang);
  document.title = t("app.title");
  for (const [attribute, apply] of STATIC_ATTRIBUTES) {
    for (const el of document.querySelectorAll(`[${attribute}]`)) {
      apply(el, t(el.getAttribute(attribute)));
    }
  }
}

// Listeners run after every language switch, in registration order; there is no removal.
export function onLanguageChange(fn) {
  listeners.push(fn);
}

// Loads the stored language once at start; a stored value that is not a supported code is
// ignored (and left as it is), and a failed read keeps the default.
export async function initI18n() {
  messages = loadMessages(DEFAULT_LANG);
  let stored;
  try {
    stored = await invoke("get_setting", { key: "language" });
  } catch (error) {
    console.error("language setting:", error);
    return;
  }
  if (SUPPORTED.includes(stored) && stored !== lang) {
    messages = loadMessages(stored);
    lang = stored;
  }
}

// Switches to `code` and stores it; a failed store keeps the switch for this run.
export async function setLanguage(code) {
  if (!SUPPORTED.includes(code) || code === lang) return;
  messages = loadMessages(code);
  lang = code;
  try {
    await invoke("set_setting", { key: "language", value: code });
  } catch (error) {
    console.error("storing the language:", error);
  }
  for (const fn of listeners) {
    try {
      fn(code);
    } catch (error) {
      console.error("language listener:", error);
    }
  }
}
