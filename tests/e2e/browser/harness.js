// Shared set-up of the browser tests: a vorn-devserver on a fresh data folder, the system
// chromium through playwright-core, and a page with the shell script the devserver serves.
//
// VORN_DEVSERVER names the devserver executable (CTest sets it); VORN_CHROMIUM overrides the
// browser (default: chromium-headless-shell, else chromium, on PATH); VORN_E2E_SHOTS names the
// screenshot folder; VORN_E2E_FRONTEND_DIR serves the page's files from a folder (see
// serveFrontendFrom).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { isDeepStrictEqual } from "node:util";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const CHROMIUM_ARGS = [
  // Chromium refuses to start as root with its sandbox on.
  ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
];

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const SHOTS_DIR = process.env.VORN_E2E_SHOTS || path.join(REPO, "build/e2e-shots");

// A loopback HTTP server answering every request with `respond(request)` = {status, body}.
// Serves the update manifest.
export async function startHttpServer(respond) {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const { status = 200, body = "" } = respond(request);
    response.writeHead(status, { "Content-Type": "application/json" });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Starts the devserver on a new data folder. `manifestUrl` replaces the update manifest; by
// default it points at a port that refuses connections, so no test reaches the network.
export async function startDevserver({
  manifestUrl = "http://127.0.0.1:9/version.json",
  args = [],
} = {}) {
  const executable = process.env.VORN_DEVSERVER;
  if (!executable) throw new Error("VORN_DEVSERVER must name the vorn-devserver executable");
  const root = mkdtempSync(path.join(tmpdir(), "vorn-e2e-"));
  const dead = "http://127.0.0.1:9";
  const child = spawn(
    executable,
    [
      "--port",
      "0",
      "--data-dir",
      path.join(root, "data"),
      "--model-dir",
      path.join(root, "models"),
      "--mirrors",
      `${dead}/a,${dead}/b,${dead}/c`,
      "--manifest-url",
      manifestUrl,
      ...args,
    ],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const firstLine = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", resolve);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`vorn-devserver exited (${code}): ${stderr}`)));
  });
  const match = /^vorn-devserver (http:\/\/127\.0\.0\.1:\d+\/\?token=(\S+))$/.exec(firstLine);
  if (!match) throw new Error(`unexpected first line: ${firstLine}`);
  const url = match[1];
  const token = match[2];
  const origin = new URL(url).origin;

  return {
    url,
    origin,
    token,
    stderr: () => stderr,
    // Calls a command directly, as the page would; answers {ok} or {err}.
    async call(cmd, body = {}) {
      const response = await fetch(`${origin}/ipc/${cmd}`, {
        method: "POST",
        headers: { "X-Vorn-Token": token, "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      return response.json();
    },
    async shellScript() {
      const response = await fetch(`${origin}/__shell.js?token=${token}`);
      if (!response.ok) throw new Error(`/__shell.js: ${response.status}`);
      return response.text();
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The headless shell renders pages with the same engine as the full browser but without its
// window parts, for about 40% less processor time per test file.
function browserExecutable() {
  if (process.env.VORN_CHROMIUM) return process.env.VORN_CHROMIUM;
  const dirs = (process.env.PATH || "").split(path.delimiter).filter(Boolean);
  for (const name of ["chromium-headless-shell", "chromium"]) {
    const found = dirs.map((dir) => path.join(dir, name)).find((file) => existsSync(file));
    if (found) return found;
  }
  throw new Error("neither chromium-headless-shell nor chromium is on PATH; set VORN_CHROMIUM");
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: browserExecutable(),
    args: CHROMIUM_ARGS,
  });
}

// Serves the page's event stream from the test instead of the backend, so that a test can send
// any event at the moment it chooses: each connection of the page's EventSource is held open
// until the next emit(name, payload), answered with that event, and then reconnects at once.
async function pumpEvents(page) {
  const waiting = [];
  const queued = [];
  await page.route(/\/events\?/, async (route) => {
    const body =
      queued.length > 0 ? queued.shift() : await new Promise((resolve) => waiting.push(resolve));
    await route
      .fulfill({
        status: 200,
        headers: { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" },
        body: `retry: 10\n\n${body}`,
      })
      .catch(() => {});
  });
  return (name, payload) => {
    const body = `event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`;
    if (waiting.length > 0) waiting.shift()(body);
    else queued.push(body);
  };
}

// Serves the page's own files from `dir` (a copy of frontend/ with the files the build makes
// there, locales/messages.js and the modules' bundle app.js, from <build>/generated/frontend)
// instead of the devserver's embedded ones, so that interface edits can be tried without
// rebuilding the devserver.
const CONTENT_TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
};
async function serveFrontendFrom(page, dir) {
  await page.route(/^http:\/\/127\.0\.0\.1:\d+\/(?!ipc\/|events|asset|__shell)/, async (route) => {
    const { pathname } = new URL(route.request().url());
    const file = path.join(dir, pathname === "/" ? "index.html" : pathname);
    const type = CONTENT_TYPES[path.extname(file)];
    if (!type || !existsSync(file)) return route.continue();
    await route.fulfill({ status: 200, contentType: type, body: readFileSync(file) });
  });
}

// Opens the interface in a new context. Every command the page sends is recorded in `calls`
// ({cmd, args, done}); page errors in `errors`, message-box texts in `alerts`; `emit(name,
// payload)` sends a backend event. `beforeLoad(page)` runs before the page is opened (e.g. to
// install Playwright's clock); `beforeShell`, a function, runs in the page before the shell
// script does. The storage of a context survives `reload()`.
export async function openApp(browser, server, { beforeLoad, beforeShell, viewport } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 1270, height: 764 } });
  const page = await context.newPage();
  if (beforeShell) await page.addInitScript(beforeShell);
  await page.addInitScript({ content: await server.shellScript() });
  const calls = [];
  const errors = [];
  page.on("request", (request) => {
    const { pathname } = new URL(request.url());
    if (!pathname.startsWith("/ipc/")) return;
    let args = null;
    try {
      args = JSON.parse(request.postData() || "null");
    } catch {
      args = request.postData();
    }
    calls.push({ cmd: decodeURIComponent(pathname.slice(5)), args, request, done: false });
  });
  page.on("requestfinished", (request) => {
    const call = calls.find((c) => c.request === request);
    if (call) call.done = true;
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  // The devserver's message box writes its text to the console at level info.
  const alerts = [];
  page.on("console", (message) => {
    if (message.type() === "info") alerts.push(message.text());
  });
  const pump = await pumpEvents(page);
  if (process.env.VORN_E2E_FRONTEND_DIR)
    await serveFrontendFrom(page, process.env.VORN_E2E_FRONTEND_DIR);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(server.url);
  return {
    context,
    page,
    calls,
    errors,
    alerts,
    named: (cmd) => calls.filter((call) => call.cmd === cmd),
    emit: pump,
    async close() {
      await context.close();
    },
  };
}

// Waits until `predicate()` holds, polling every 25 ms, for at most `ms`. The limit only ends a
// test that is already failing: a loaded machine must never reach it.
export async function until(predicate, ms = 10000, what = "condition") {
  const end = Date.now() + ms;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Waits until `read()` answers a value deeply equal to `expected`, and returns it; after `ms`
// fails with the last value read. For what the page shows after an action or an event: the page
// gets there in steps, and an assertion made as soon as a neighbouring state shows (the language
// attribute set, the panel open) can catch it half-way on a loaded machine.
export async function eventually(read, expected, what = "the page's state", ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const actual = await read();
    if (isDeepStrictEqual(actual, expected)) return actual;
    if (Date.now() > end) assert.deepEqual(actual, expected, `${what} never became as expected`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Resolves once the start routine has asked for the tour setting, the last backend read before
// its timers are set.
export async function started(app) {
  await until(
    () =>
      app.calls.some((c) => c.cmd === "get_setting" && c.args?.key === "onboarding_done" && c.done),
    10000,
    "the start routine",
  );
  // A few round trips let the page run the continuation that sets the timers.
  for (let i = 0; i < 3; i += 1) await app.page.evaluate(() => 0);
}

// Makes the page's calls of `cmd` answer `reply` ({ok: value} or {err: text}, or a function of
// the call's arguments giving one or a promise of one) instead of reaching the backend.
export async function stubCommand(page, cmd, reply) {
  await page.route(new RegExp(`/ipc/${cmd}$`), async (route) => {
    const args = JSON.parse(route.request().postData() || "null");
    const answer = await (typeof reply === "function" ? reply(args) : reply);
    await route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify(answer),
    });
  });
}

// The texts of both languages, as the page sees them.
export function texts(page, lang) {
  return page.evaluate(async (code) => (await import("/locales/messages.js")).MESSAGES[code], lang);
}

// openApp with Playwright's clock installed and paused before the page loads, so that the
// start routine's delays pass only through page.clock.runFor.
export function openPaused(browser, server, options = {}) {
  return openApp(browser, server, {
    ...options,
    beforeLoad: async (page) => {
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(1000);
      if (options.beforeLoad) await options.beforeLoad(page);
    },
  });
}

// One browser for the test file, launched before its first test and closed after its last;
// read `.browser` inside a test.
export function sharedBrowser() {
  const shared = { browser: null };
  before(async () => {
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
  });
  return shared;
}

// One devserver for the test file, with the first-run tour already done (so that it covers
// nothing), started before its first test and stopped after its last; read `.server`.
export function sharedDevserver() {
  const shared = { server: null };
  before(async () => {
    shared.server = await startDevserver();
    await shared.server.call("set_setting", { key: "onboarding_done", value: "1" });
  });
  after(async () => {
    await shared.server?.stop();
  });
  return shared;
}

// A library record as get_photos answers it, for the photo `path`.
export function photoRecord(id, path, extra = {}) {
  return {
    id,
    folder_id: 1,
    path,
    filename: path.split("/").pop(),
    size: 1000,
    mtime: 0,
    created_at: 0,
    ai_processed: false,
    tags: [],
    ...extra,
  };
}

// Runs `body(server)` against a devserver of its own, so stored settings never leak between
// tests.
export async function withDevserver(options, body) {
  const server = await startDevserver(options);
  try {
    await body(server);
  } finally {
    await server.stop();
  }
}

// A `width` x `height` 24-bit BMP file filled with the colour [r, g, b].
export function bmpImage(width, height, [r, g, b] = [0, 0, 0]) {
  const rowBytes = Math.ceil((width * 3) / 4) * 4;
  const data = Buffer.alloc(54 + rowBytes * height);
  data.write("BM", 0);
  data.writeUInt32LE(data.length, 2);
  data.writeUInt32LE(54, 10);
  data.writeUInt32LE(40, 14);
  data.writeInt32LE(width, 18);
  data.writeInt32LE(height, 22);
  data.writeUInt16LE(1, 26);
  data.writeUInt16LE(24, 28);
  data.writeUInt32LE(rowBytes * height, 34);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) data.set([b, g, r], 54 + y * rowBytes + x * 3);
  }
  return data;
}

// What a person can point at: buttons, fields, cards and their stars, folder rows.
export const CONTROLS = "button, input, select, .card, .card__star, .folder-item";

// The shown controls matching `selector` that cannot be clicked where they are drawn, as texts
// naming them: one that reaches past the window or past the sides of its view (there only a
// sideways scroll would reach it), or whose centre shows something else on top. Controls whose
// centre lies outside a box that clips them (scrolled or folded away) or under their view's
// status bar are out of sight by design and skipped.
export function unreachableControls(page, selector = CONTROLS) {
  return page.evaluate((controls) => {
    const name = (node) => {
      if (!node) return "nothing";
      if (node.id) return `#${node.id}`;
      const text = node.textContent.trim().slice(0, 20);
      return `${node.tagName.toLowerCase()}.${node.classList[0] || ""}${text ? ` "${text}"` : ""}`;
    };
    const outside = (r, x, y) => x < r.left || x >= r.right || y < r.top || y >= r.bottom;
    const clippedAway = (node, x, y) => {
      for (let at = node.parentElement; at; at = at.parentElement) {
        const style = getComputedStyle(at);
        const clips = style.overflowX !== "visible" || style.overflowY !== "visible";
        if (clips && outside(at.getBoundingClientRect(), x, y)) return true;
      }
      return false;
    };
    const found = [];
    for (const control of document.querySelectorAll(controls)) {
      if (control.getClientRects().length === 0) continue;
      if (getComputedStyle(control).visibility !== "visible") continue;
      const box = control.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const view = control.closest(".view");
      const frame = view ? view.getBoundingClientRect() : { left: 0 };
      const right = view ? frame.left + view.clientWidth : window.innerWidth;
      const sideways = box.left < frame.left - 0.5 || box.right > right + 0.5;
      if (sideways && y >= 0 && y < window.innerHeight) {
        found.push(`${name(control)} cut off at ${Math.round(box.left)}..${Math.round(box.right)}`);
        continue;
      }
      if (clippedAway(control, x, y)) continue;
      const status = view?.querySelector(".statusbar");
      if (status && status !== control && y >= status.getBoundingClientRect().top) continue;
      const hit = document.elementFromPoint(x, y);
      if (!hit || !control.contains(hit)) found.push(`${name(control)} under ${name(hit)}`);
    }
    return found;
  }, selector);
}

const channels = (colour) => colour.match(/[\d.]+/g).map(Number);

// `over`, "rgb(a)(r, g, b[, a])", laid on the opaque `under`.
function blend(over, under) {
  const [r, g, b, a = 1] = channels(over);
  const [ur, ug, ub] = channels(under);
  return `rgb(${r * a + ur * (1 - a)}, ${g * a + ug * (1 - a)}, ${b * a + ub * (1 - a)})`;
}

// WCAG's contrast of the colour `fore` on the opaque `back`.
function contrast(fore, back) {
  const luminance = (colour) => {
    const lin = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    const [r, g, b] = channels(colour);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const [a, b] = [luminance(blend(fore, back)), luminance(back)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// The texts of the elements matching `root` and under them (fields' placeholders too), but those
// inside `skip`, that read at less than 4.5:1 on what lies behind them, as texts naming each.
// Behind a text lie its own background and those under it, translucent ones laid over the
// nearest opaque one in turn (white when there is none).
export async function faintTexts(page, root, skip = null) {
  const samples = await page.evaluate(
    ([rootSelector, skipSelector]) => {
      const behind = (node) => {
        const layers = [];
        for (let at = node; at; at = at.parentElement) {
          const colour = getComputedStyle(at).backgroundColor;
          const alpha = Number((colour.match(/[\d.]+/g) || [])[3] ?? 1);
          if (alpha > 0) layers.push(colour);
          if (alpha === 1) break;
        }
        return layers;
      };
      const found = [];
      for (const top of document.querySelectorAll(rootSelector)) {
        for (const node of [top, ...top.querySelectorAll("*")]) {
          const text = [...node.childNodes]
            .filter((child) => child.nodeType === Node.TEXT_NODE)
            .map((child) => child.data.trim())
            .join("");
          if (text && !(skipSelector && node.closest(skipSelector))) {
            found.push({ text, colour: getComputedStyle(node).color, behind: behind(node) });
          }
          if (node.placeholder) {
            const colour = getComputedStyle(node, "::placeholder").color;
            found.push({ text: node.placeholder, colour, behind: behind(node) });
          }
        }
      }
      return found;
    },
    [root, skip],
  );
  const failing = [];
  for (const { text, colour, behind } of samples) {
    const white = "rgb(255, 255, 255)";
    const back = behind.reverse().reduce((under, layer) => blend(layer, under), white);
    const ratio = contrast(colour, back);
    if (ratio < 4.5) failing.push(`${text}: ${colour} on ${back} (${ratio.toFixed(2)}:1)`);
  }
  return failing;
}
