// The floating panels over the grids: one filter, rating or condition panel at a time, readable
// over the thumbnails with the glass effect on; and the folder tree's long root paths.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  eventually,
  openApp,
  photoRecord,
  SHOTS_DIR,
  sharedBrowser,
  sharedDevserver,
  started,
  stubCommand,
  until,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();
mkdirSync(SHOTS_DIR, { recursive: true });

const PHOTOS = Array.from({ length: 12 }, (_, i) =>
  photoRecord(i + 1, `/lib/img-${i}.jpg`, { colors: ["reject"] }),
);
const ROOT_PATH = "/home/ann/Pictures/Family archive/2024 Summer Wedding";

async function withApp(body) {
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: PHOTOS });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "compute_reject_metrics", { ok: null });
      await stubCommand(page, "get_folder_tree", {
        ok: [{ name: ROOT_PATH, path: ROOT_PATH, root_id: 1, count: 12, children: [] }],
      });
    },
  });
  try {
    await started(app);
    await until(async () => (await app.page.locator("#photo-grid .card").count()) === 12);
    await body(app);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
}

const PANELS = ["#color-filter", "#rating-panel", "#reject-cond-panel"];
const openPanels = (page) =>
  page.evaluate((ids) => ids.filter((id) => !document.querySelector(id).hidden), PANELS);

test("opening the filter, rating or condition panel closes the other two", async () => {
  await withApp(async ({ page }) => {
    // Each click: the button, and the one panel open after it.
    const steps = [
      ["#btn-color-filter", "#color-filter"],
      ["#btn-rating-filter", "#rating-panel"],
      ["#btn-color-filter", "#color-filter"],
      ["#btn-rejects-view", null],
      ["#btn-reject-cond", "#reject-cond-panel"],
      ["#btn-rating-filter-rejects", "#rating-panel"],
      ["#btn-color-filter-rejects", "#color-filter"],
      ["#btn-reject-cond", "#reject-cond-panel"],
    ];
    for (const [button, panel] of steps) {
      await page.click(button);
      if (panel) assert.deepEqual(await openPanels(page), [panel], `after ${button}`);
    }
    await page.screenshot({
      path: path.join(SHOTS_DIR, "popover-single.png"),
      animations: "disabled",
    });
  });
});

test("with the glass effect on, the panels stay nearly opaque in both themes", async () => {
  await withApp(async ({ page }) => {
    assert.ok(await page.evaluate(() => document.body.classList.contains("fx-glass")));
    const alpha = (selector) =>
      page.locator(selector).evaluate((e) => {
        const colour = getComputedStyle(e).backgroundColor;
        const parts = colour.match(/[\d.]+/g).map(Number);
        return parts.length === 4 ? parts[3] : 1;
      });
    for (const theme of ["dark", "light"]) {
      await page.click("#nav-settings");
      await page.click(`#theme-options [data-theme="${theme}"]`);
      await page.click("#nav-photos");
      await page.click("#btn-color-filter");
      await page.click("#btn-rating-filter");
      assert.ok((await alpha("#rating-panel")) >= 0.85, `rating panel, ${theme}`);
      await page.click("#btn-color-filter");
      assert.ok((await alpha("#color-filter")) >= 0.85, `filter panel, ${theme}`);
      await page.mouse.click(5, 700);
      await until(async () => (await openPanels(page)).length === 0, 3000, "panels closed");
    }
  });
});

test("a long root path in the folder tree is cut at its start, its last folders in view", async () => {
  await withApp(async ({ page }) => {
    await page.click("#btn-panel-tree");
    const item = page.locator(`.sidepanel__item[title="${ROOT_PATH}"]`);
    await until(async () => (await item.count()) === 1, 5000, "the tree root");
    // The panel widens over a transition: the cut is read once the panel has its width.
    const readCut = () => item.locator(".sidepanel__label").evaluate((label) => {
      const box = label.getBoundingClientRect();
      const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
      const text = walker.nextNode();
      const rectOf = (at) => {
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 1);
        return range.getBoundingClientRect();
      };
      const inside = (r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
      const first = rectOf(0);
      const last = rectOf(text.length - 1);
      return {
        text: text.data,
        overflows: label.scrollWidth > label.clientWidth,
        firstInView: inside(first),
        lastInView: inside(last),
        readsLeftToRight: first.left < last.left,
      };
    });
    await eventually(
      readCut,
      {
        text: ROOT_PATH,
        overflows: true,
        firstInView: false,
        lastInView: true,
        readsLeftToRight: true,
      },
      "the tree root's label cut at its start",
    );
    await page.screenshot({
      path: path.join(SHOTS_DIR, "tree-root-cut.png"),
      animations: "disabled",
    });
  });
});
