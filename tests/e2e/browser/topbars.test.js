// The top of each view at every window width from a large screen down to a small one. The
// progress badges and the update banner cover no control in any view, and their texts follow a
// language switch; the views' bars and rows keep every control whole and within reach, with
// nothing that only a sideways scroll would show; the search boxes' placeholders are readable in
// both themes.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  eventually,
  faintTexts,
  openApp,
  photoRecord,
  sharedBrowser,
  sharedDevserver,
  started,
  stubCommand,
  unreachableControls,
  until,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

const PHOTOS = Array.from({ length: 3 }, (_, i) =>
  photoRecord(i + 1, `/lib/img-${i}.jpg`, { colors: ["reject"] }),
);
const UPDATE = { available: true, version: "0.2.0", url: "", remote_sha: "0".repeat(64) };

// The widths of the screens the page is used on, each with a height such a window has.
const SIZES = [
  { width: 1366, height: 768 },
  { width: 1180, height: 720 },
  { width: 1020, height: 700 },
  { width: 900, height: 640 },
  { width: 820, height: 600 },
  { width: 640, height: 480 },
  { width: 520, height: 420 },
];

// Each view, reached from the one before it in this list (the last leads to the first).
const VIEWS = [
  { view: "photos", button: "#nav-photos" },
  { view: "rejects", button: "#btn-rejects-view" },
  { view: "duplicates", button: "#btn-dup-view" },
  { view: "folders", button: "#nav-folders" },
  { view: "tags", button: "#nav-tags" },
  { view: "settings", button: "#nav-settings" },
];

// What can show at the top of the window, and how to bring it up.
const NOTICES = {
  indexing: {
    show: ({ emit }) => emit("ai-queue-status", { done: 6, remaining: 294, tagging: false }),
    selector: "#tagging-badge",
  },
  tagging: {
    show: ({ emit }) => emit("ai-queue-status", { done: 6, remaining: 294, tagging: true }),
    selector: "#tagging-badge",
  },
  exposure: {
    show: ({ emit }) => emit("reject-analysis-progress", { done: 60, total: 320 }),
    selector: "#reject-badge",
  },
  // The start routine's own check finds it.
  banner: { show: () => {}, selector: "#update-banner" },
};
const CASES = [
  ["indexing"],
  ["tagging"],
  ["exposure"],
  ["banner"],
  ["banner", "tagging", "exposure"],
];

async function withApp({ banner = false, viewport = SIZES[0] }, body) {
  const app = await openApp(shared.browser, dev.server, {
    viewport,
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: PHOTOS });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      // The exposure badge shows only what the test sends.
      await stubCommand(page, "compute_reject_metrics", { ok: null });
      await stubCommand(page, "get_folders", {
        ok: [
          { id: 1, path: "/home/ann/Pictures", photo_count: 3 },
          { id: 2, path: "/media/card/DCIM", photo_count: 0 },
        ],
      });
      await stubCommand(page, "get_custom_tags", {
        ok: [{ id: 1, name: "beach", threshold: 0.06, count: 2 }],
      });
      if (banner) await stubCommand(page, "check_update", { ok: UPDATE });
    },
  });
  try {
    await started(app);
    await body(app);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
}

const shownView = (page) =>
  page.evaluate(() => document.querySelector(".view:not(.view--hidden)").id.slice(5));

for (const names of CASES) {
  test(`${names.join(", ")}: no control lies under them at any width, in any view`, async () => {
    await withApp({ banner: names.includes("banner") }, async (app) => {
      const { page } = app;
      for (const name of names) {
        await NOTICES[name].show(app);
        await until(() => page.locator(NOTICES[name].selector).isVisible(), 10000, name);
      }
      for (const sidebar of ["open", "collapsed"]) {
        if (sidebar === "collapsed") await page.$eval("#sidebar-toggle", (b) => b.click());
        for (const size of SIZES) {
          await page.setViewportSize(size);
          for (const { view, button } of VIEWS) {
            await page.$eval(button, (b) => b.click());
            await eventually(() => shownView(page), view);
            await eventually(
              () => unreachableControls(page),
              [],
              `controls of ${view} at ${size.width}x${size.height}, sidebar ${sidebar}`,
            );
          }
        }
      }
    });
  });
}

// The preview opens below the title bar at the window's right edge, where the row stands.
test("with every notice shown the preview's buttons stay within reach", async () => {
  await withApp({ banner: true }, async (app) => {
    const { page } = app;
    for (const name of ["banner", "tagging", "exposure"]) {
      await NOTICES[name].show(app);
      await until(() => page.locator(NOTICES[name].selector).isVisible(), 10000, name);
    }
    for (const size of [SIZES[0], SIZES[SIZES.length - 1]]) {
      await page.setViewportSize(size);
      await page.locator("#photo-grid .card").first().click();
      await until(() => page.locator("#preview-close").isVisible(), 10000, "the preview");
      const preview = "#preview-overlay button, #titlebar button";
      await eventually(() => unreachableControls(page, preview), [], `preview at ${size.width}`);
      await page.click("#preview-close");
      await until(() => page.locator("#preview-overlay").isHidden(), 10000, "the preview closed");
    }
  });
});

// Each change of the badges places the notices again; the banner must not fade in again.
test("the banner in the title bar fades in once, however often the badges change", async () => {
  await withApp({ banner: true }, async (app) => {
    const { page } = app;
    const banner = page.locator("#update-banner");
    await until(() => banner.isVisible(), 10000, "the banner");
    const settled = () =>
      banner.evaluate((node) => {
        const bar = document.getElementById("titlebar").getBoundingClientRect();
        const inBar = node.getBoundingClientRect().bottom <= bar.bottom;
        return inBar && node.getAnimations().every((a) => a.playState === "finished");
      });
    await eventually(settled, true, "the banner still in the title bar");
    // A new start of its animation gives it a new start time.
    const starts = () => banner.evaluate((node) => node.getAnimations().map((a) => a.startTime));
    const first = await starts();
    const badge = () =>
      page.evaluate(() =>
        document.getElementById("tagging-badge").hidden
          ? "hidden"
          : document.getElementById("tagging-count").textContent,
      );
    for (const remaining of [300, 299, 0, 40]) {
      app.emit("ai-queue-status", { done: 6, remaining, tagging: false });
      await eventually(badge, remaining > 0 ? `${remaining} left` : "hidden", `${remaining} left`);
    }
    assert.deepEqual(await starts(), first);
  });
});

test("the banner and the AI badge follow a language switch", async () => {
  await withApp({ banner: true }, async (app) => {
    const { page } = app;
    await until(() => page.locator("#update-banner").isVisible(), 10000, "the banner");
    app.emit("ai-queue-status", { done: 6, remaining: 294, tagging: false });
    await until(() => page.locator("#tagging-badge").isVisible(), 10000, "the AI badge");
    const shown = () =>
      page.evaluate(() =>
        ["update-text", "btn-update-later", "tagging-title", "tagging-count"].map(
          (id) => document.getElementById(id).textContent,
        ),
      );
    const english = await shown();
    assert.deepEqual(english, ["New version 0.2.0 available", "Later", "Indexing", "294 left"]);
    await page.click("#nav-settings");
    await page.click('#lang-options [data-lang="zh-CN"]');
    const translated = (texts) =>
      texts.every((text, i) => text !== english[i] && !/[a-z]{3}/i.test(text));
    await eventually(async () => translated(await shown()), true, "the notices' texts in Chinese");
    assert.ok((await shown())[0].includes("0.2.0"));
    await page.click('#lang-options [data-lang="en-US"]');
    await eventually(shown, english, "the notices' texts in English again");
  });
});

// The sidebar open is the narrowest room the views get.
for (const sidebar of ["open", "collapsed"]) {
  test(`in a 520x420 window with the sidebar ${sidebar} every view's controls fit`, async () => {
    await withApp({ viewport: { width: 520, height: 420 } }, async ({ page }) => {
      if (sidebar === "collapsed") await page.click("#sidebar-toggle");
      for (const { view, button } of VIEWS) {
        await page.click(button);
        const sideways = () =>
          page.evaluate((id) => {
            const shown = document.getElementById(id);
            return shown.scrollWidth - shown.clientWidth;
          }, `view-${view}`);
        await eventually(sideways, 0, `sideways scroll of ${view}`);
        await eventually(() => unreachableControls(page), [], `controls of ${view}`);
      }
      // The last of the rejects bar's buttons works where it is drawn.
      await page.click("#nav-photos");
      await page.click("#btn-rejects-view");
      await page.click("#btn-select-mode-rejects");
      await eventually(() => page.locator("#selection-bar").isVisible(), true, "multi-select");
    });
  });
}

test("the search boxes' placeholders read at 4.5:1 in both themes, with and without glass", async () => {
  await withApp({}, async ({ page }) => {
    const failing = [];
    for (const theme of ["dark", "light"]) {
      for (const glass of [true, false]) {
        await page.evaluate(
          ([name, on]) => {
            document.documentElement.setAttribute("data-theme", name);
            document.body.classList.toggle("fx-glass", on);
          },
          [theme, glass],
        );
        const faint = await faintTexts(page, ".searchbar__input");
        failing.push(...faint.map((text) => `${theme}${glass ? ", glass" : ""}: ${text}`));
      }
    }
    assert.deepEqual(failing, []);
  });
});
