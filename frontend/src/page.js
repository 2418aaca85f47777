// Page helpers every part uses: failure texts and message boxes, elements, toasts and the
// preferences kept in the page's own storage.
import { reportJs, shell } from "./bridge.js";

export const $ = (id) => document.getElementById(id);

// The text of a failure: a command's refusal comes as a string, a page fault as an Error.
export const errorText = (error) =>
  typeof error === "string" ? error : error && error.message ? error.message : String(error);

// Failures of actions the user started: the error text, unchanged, in the native message box.
export function alertError(error) {
  const text = errorText(error);
  Promise.resolve()
    .then(() => shell.dialog.message(text))
    .catch((failure) => console.error("message box:", failure, text));
}

// Opens the https address `url` in the system browser. When that fails the person reads
// `failureText`, a sentence of ours: the opener's own words name the platform's failure, not
// what was asked for, so they go to the backend log under `kind`.
export function openInBrowser(url, kind, failureText) {
  Promise.resolve()
    .then(() => shell.opener.openUrl(url))
    .catch((error) => {
      reportJs(kind, error);
      alertError(failureText);
    });
}

// A new element of `className`; `text` (optional) is set as text, never as markup.
export function element(tag, className, text) {
  const made = document.createElement(tag);
  made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

export function toast(message) {
  const el = element("div", "toast", message);
  document.body.appendChild(el);
  setTimeout(() => el.remove(), 2200);
}

export function readStorage(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Preferences are a convenience; the page works without them.
  }
}

export const nextFrame = (fn) => requestAnimationFrame(() => fn());

export function toggleIn(set, value) {
  if (set.has(value)) set.delete(value);
  else set.add(value);
}
