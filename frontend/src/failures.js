// The page's own failures, reported to the backend log: `reportJs`, and the page's global error
// hooks, installed when this module runs. main.js imports it first and it imports nothing, so
// the hooks are in place before any other module's top-level code runs, and a module that
// fails while it first runs is reported too.

const REPORT_LIMIT = 500;

// Fire and forget: a report that fails is dropped, so reporting can never loop on itself.
export function reportJs(kind, message) {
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
