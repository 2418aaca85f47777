// The settings view's debug switch and the backend log it shows, polled while it is shown. The
// switch also makes the cards show their AI score.
import { command, settingOr } from "../../bridge.js";
import { setShowScores } from "../../grid/cards.js";
import { redrawCurrentGrid } from "../../grid/grid.js";
import { $, alertError } from "../../page.js";
import { onOffText } from "./appearance.js";

const debugEl = {
  debugToggle: $("toggle-debug"),
  debugLog: $("debug-log"),
};

// Read from the backend once per run, at the first drawing.
let debugValue = null;
let logPollTimer = null;
// A panel scrolled this close to its top still counts as showing the newest line.
const NEWEST_SLACK_PX = 24;

export async function renderDebug() {
  if (debugValue === null) debugValue = await settingOr("debug", "0");
  const on = debugValue === "1";
  setShowScores(on);
  debugEl.debugToggle.textContent = onOffText(on);
  debugEl.debugToggle.classList.toggle("btn--active", on);
  debugEl.debugLog.hidden = !on;
  if (on) startLogPolling();
  else stopLogPolling();
}

async function pollLogs() {
  if (debugValue !== "1" || debugEl.debugLog.hidden) return;
  let lines;
  try {
    lines = await command.getLogs(300);
  } catch (error) {
    console.error("get_logs:", error);
    return;
  }
  // The newest line comes first: a panel left at its top follows the newest lines, one scrolled
  // away from it by the person stays where they are reading.
  const panel = debugEl.debugLog;
  const atNewest = panel.scrollTop <= NEWEST_SLACK_PX;
  panel.textContent = lines.join("\n");
  if (atNewest) panel.scrollTop = 0;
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

export function installDebugSwitch() {
  debugEl.debugToggle.addEventListener("click", toggleDebug);
}
