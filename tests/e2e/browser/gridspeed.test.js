// Speed figures of the photo grid with the largest library get_photos answers (2,000 records):
// the time from the answer to the first cards on screen, and the long tasks while scrolling the
// grid top to bottom. The figures are printed and written to grid-speed.txt; only the filled
// grid is asserted, never a time, as timings depend on the machine's load.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  SHOTS_DIR,
  openApp,
  photoRecord,
  sharedBrowser,
  sharedDevserver,
  stubCommand,
  until,
  eventually,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

const PHOTOS = 2000;

// Runs in the page before its scripts: marks the moment the first get_photos answer arrives,
// the first frame painted after cards exist, and collects long tasks once `window.__longTasks`
// is set to an array.
function instrument() {
  const realFetch = window.fetch;
  window.fetch = async (...args) => {
    const response = await realFetch(...args);
    if (String(args[0]).endsWith("/ipc/get_photos") && !window.__answerAt)
      window.__answerAt = performance.now();
    return response;
  };
  new MutationObserver((_, observer) => {
    if (!document.querySelector("#photo-grid .card")) return;
    observer.disconnect();
    // The frame that shows the cards is done once its rAF callbacks and the paint after them
    // have run; a message posted from the rAF callback is handled after that paint.
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        window.__paintedAt = performance.now();
      };
      channel.port2.postMessage(0);
    });
  }).observe(document, { childList: true, subtree: true });
  new PerformanceObserver((list) => {
    if (!window.__longTasks) return;
    for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
  }).observe({ entryTypes: ["longtask"] });
}

test("grid speed with 2,000 cards: first paint after the answer and long tasks while scrolling", async () => {
  const photos = Array.from({ length: PHOTOS }, (_, i) =>
    photoRecord(i + 1, `/photos/img-${String(i).padStart(4, "0")}.jpg`),
  );
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await page.addInitScript(instrument);
      await stubCommand(page, "get_photos", { ok: photos });
      await stubCommand(page, "get_thumbnail", { ok: "" });
    },
  });
  try {
    const { page } = app;
    const cards = () => page.locator("#photo-grid .card").count();
    await until(() => page.evaluate(() => window.__paintedAt !== undefined), 10000, "first paint");
    const firstPaint = await page.evaluate(() => window.__paintedAt - window.__answerAt);

    // Scroll a view height at a time, two frames per step, until every card is there and the
    // bottom is reached; the loop runs in the page so that no round trip sits between steps.
    await page.locator("#view-photos").evaluate(async (view, total) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      window.__longTasks = [];
      for (let step = 0; step < 400; step += 1) {
        view.scrollTop += view.clientHeight;
        await frame();
        await frame();
        const atBottom = view.scrollTop + view.clientHeight >= view.scrollHeight - 1;
        if (atBottom && document.querySelectorAll("#photo-grid .card").length === total) break;
      }
      // Long-task entries are delivered asynchronously; give the observer a moment.
      await frame();
      await frame();
    }, PHOTOS);
    const longTasks = await page.evaluate(() => window.__longTasks);

    await eventually(() => cards(), PHOTOS);
    assert.deepEqual(app.errors, []);

    const longest = longTasks.length ? Math.max(...longTasks) : 0;
    const line =
      `grid: first cards painted ${firstPaint.toFixed(1)} ms after the answer; ` +
      `scroll: ${longTasks.length} long tasks, longest ${longest.toFixed(1)} ms`;
    console.log(line);
    mkdirSync(SHOTS_DIR, { recursive: true });
    writeFileSync(path.join(SHOTS_DIR, "grid-speed.txt"), `${line}\n`);
  } finally {
    await app.close();
  }
});
