// The floating panels over the grids: one filter, rating or condition panel at a time, readable
// over the thumbnails with the glass effect on and in the light theme, within reach in a small
// window; and the folder tree's long root paths.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  eventually,
  faintTexts,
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
const LENSES = ["RF 50mm F1.8 STM", "EF 24-70mm f/2.8L II USM"];

// `cards`: how many cards the photos grid shows first at the window's size.
async function withApp(body, { viewport, cards = PHOTOS.length } = {}) {
  const app = await openApp(shared.browser, dev.server, {
    viewport,
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: PHOTOS });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "get_lens_list", { ok: LENSES });
      await stubCommand(page, "compute_reject_metrics", { ok: null });
      await stubCommand(page, "get_folder_tree", {
        ok: [{ name: ROOT_PATH, path: ROOT_PATH, root_id: 1, count: 12, children: [] }],
      });
    },
  });
  try {
    await started(app);
    await until(async () => (await app.page.locator("#photo-grid .card").count()) >= cards);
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

// Each panel: the button that opens it (after the view button, when it is not the photos
// view's) and its Clear button.
const PANEL_OPENERS = [
  {
    panel: "#color-filter",
    view: null,
    button: "#btn-color-filter",
    clear: "#btn-color-filter-clear",
  },
  { panel: "#rating-panel", view: null, button: "#btn-rating-filter", clear: "#btn-rating-clear" },
  {
    panel: "#reject-cond-panel",
    view: "#btn-rejects-view",
    button: "#btn-reject-cond",
    clear: "#btn-reject-cond-clear",
  },
];

async function openPanel(page, { panel, view, button }) {
  await page.click(view || "#btn-gallery-view");
  await page.click(button);
  await eventually(() => openPanels(page), [panel], `${panel} open`);
}

// Where a click outside a panel lands: controls of the cards that keep their clicks to
// themselves, and a place with nothing to click.
const OUTSIDE_CLICKS = [
  { what: "a card's third star", target: ".card__star >> nth=2", after: "set_rating" },
  { what: "a card's edit button", target: ".card__edit", after: "get_file_tags" },
  { what: "the status bar", target: ".statusbar", after: null },
];

for (const opener of PANEL_OPENERS) {
  for (const click of OUTSIDE_CLICKS) {
    test(`${click.what} closes ${opener.panel} and does its own work`, async () => {
      await withApp(async (app) => {
        const { page } = app;
        await stubCommand(page, "set_rating", { ok: null });
        await openPanel(page, opener);
        const view = opener.view ? "#view-rejects" : "#view-photos";
        await page.locator(`${view} ${click.target}`).first().click();
        await eventually(() => openPanels(page), [], `${opener.panel} closed`);
        if (click.after) {
          await until(() => app.named(click.after).length > 0, 10000, click.after);
        }
        if (click.after === "set_rating") {
          assert.deepEqual(app.named("set_rating")[0].args, { fileId: 1, rating: 3 });
        }
      });
    });
  }
}

test("in the light theme every text of the panels but the stars reads at 4.5:1", async () => {
  await withApp(async ({ page }) => {
    await page.click("#nav-settings");
    await page.click('#theme-options [data-theme="light"]');
    await page.click("#nav-photos");
    const failing = [];
    for (const opener of PANEL_OPENERS) {
      await openPanel(page, opener);
      // A lens picked, a rating and a condition ticked: the marked lines are read too.
      if (opener.panel === "#color-filter") {
        await page.locator(".filter-lens__item").first().click();
      } else {
        await page.locator(`${opener.panel} input[type=checkbox]`).first().check();
      }
      failing.push(...(await faintTexts(page, opener.panel, ".rating-panel__label--stars")));
    }
    assert.deepEqual(failing, []);
  });
});

for (const opener of PANEL_OPENERS) {
  test(`in a 520x420 window ${opener.panel} fits and its Clear button can be reached`, async () => {
    await withApp(
      async ({ page }) => {
        await openPanel(page, opener);
        const box = await page.locator(opener.panel).boundingBox();
        assert.ok(box.y + box.height <= 420, `${opener.panel} ends at ${box.y + box.height}`);
        // The wheel over the panel scrolls it, as far as it goes.
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.wheel(0, 2000);
        const reachable = () =>
          page.locator(opener.clear).evaluate((clear) => {
            const r = clear.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return r.top >= 0 && r.bottom <= innerHeight && hit?.closest("button") === clear;
          });
        await eventually(reachable, true, `${opener.clear} within reach`);
        await page.click(opener.clear);
        await eventually(() => openPanels(page), [opener.panel], "the panel open after Clear");
      },
      { viewport: { width: 520, height: 420 }, cards: 1 },
    );
  });
}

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
