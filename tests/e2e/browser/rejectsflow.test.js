// The rejects view in real use: photos added through the interface reach it, its empty state,
// and the order of the reloads after a finished scan.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  bmpImage,
  openApp,
  photoRecord,
  sharedBrowser,
  sharedDevserver,
  started,
  stubCommand,
  until,
  withDevserver,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

test("a folder added in the interface is analysed at the next visit of the rejects view", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "vorn-rejects-"));
  const folder = path.join(root, "shoot");
  mkdirSync(folder);
  writeFileSync(path.join(folder, "white.bmp"), bmpImage(96, 64, [255, 255, 255]));
  writeFileSync(path.join(folder, "black.bmp"), bmpImage(96, 64, [0, 0, 0]));
  writeFileSync(path.join(folder, "fine.bmp"), bmpImage(96, 64, [120, 140, 110]));
  try {
    await withDevserver({ args: ["--dialog-answer", folder] }, async (server) => {
      await server.call("set_setting", { key: "onboarding_done", value: "1" });
      const app = await openApp(shared.browser, server);
      try {
        const { page } = app;
        await started(app);
        const analyses = () => app.named("compute_reject_metrics");
        const rejectCards = () => page.locator("#reject-grid .card").count();

        // The first visit analyses the empty library; nothing is filtered, so nothing is blamed
        // on filters.
        await page.click("#btn-rejects-view");
        await until(() => analyses().some((call) => call.done), 20000, "the first analysis");
        const empty = page.locator("#reject-grid .empty");
        await until(async () => (await empty.count()) === 1, 5000, "the empty state");
        assert.equal(await empty.textContent(), "No rejects found");

        await page.click("#nav-folders");
        await page.click("#btn-add-folder");
        await until(async () => (await page.locator("#folder-list .folder-item").count()) === 1);
        await page.click("#nav-photos");
        await until(async () => (await page.locator("#photo-grid .card").count()) === 3);

        await page.click("#btn-rejects-view");
        await until(() => analyses().length === 2 && analyses()[1].done, 20000, "the analysis");
        // The test serves the page's events: the analysis has ended once its call answered.
        await app.emit("reject-analysis-complete", {});
        await until(async () => (await rejectCards()) === 2, 20000, "the two rejects");
        const names = await page.locator("#reject-grid .card__meta-name").allTextContents();
        assert.deepEqual(names.sort(), ["black.bmp", "white.bmp"]);
        assert.deepEqual(app.alerts, []);
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("after a finished scan the duplicates search waits for the rejects reload", async () => {
  const photos = [photoRecord(1, "/lib/a.jpg"), photoRecord(2, "/lib/b.jpg")];
  // Once the scan has ended, the second get_photos (the rejects reload) is held until released.
  let scanEnded = false;
  let readsAfterScan = 0;
  let releaseRejects = null;
  let rejectsReleased = false;
  // For each duplicates search: whether the rejects reload had been answered by then.
  const searches = [];
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "get_photos", () => {
        if (!scanEnded || ++readsAfterScan !== 2) return { ok: photos };
        return new Promise((resolve) => {
          releaseRejects = () => resolve({ ok: photos });
        });
      });
      await stubCommand(page, "find_duplicates", () => {
        searches.push(rejectsReleased);
        return { ok: [] };
      });
    },
  });
  try {
    const { page } = app;
    await started(app);
    await page.click("#btn-dup-view");
    await until(() => app.named("find_duplicates").some((call) => call.done));

    scanEnded = true;
    await app.emit("scan-complete", {});
    await until(() => releaseRejects !== null, 5000, "the rejects reload");
    // Round trips through the page let it send whatever it sends at once.
    for (let i = 0; i < 3; i += 1) await page.evaluate(() => 0);
    rejectsReleased = true;
    releaseRejects();
    await until(() => searches.length === 2, 5000, "the duplicates search");
    assert.deepEqual(searches, [false, true]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
