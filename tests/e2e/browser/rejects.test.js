// The rejects view (the reject conditions and their panel, the description search, when the grid
// is reloaded and the reject analysis started) and the duplicates view.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  openApp,
  photoRecord,
  sharedBrowser,
  sharedDevserver,
  started,
  stubCommand,
  until,
  eventually,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

// One photo per way of being a reject, one whose flags are not computed yet and one that is fine.
const library = () => [
  photoRecord(1, "/lib/over.jpg", { overexposed: 1, underexposed: 0, eyes_closed: 0 }),
  photoRecord(2, "/lib/under.jpg", { overexposed: 0, underexposed: 1, eyes_closed: 0 }),
  photoRecord(3, "/lib/eyes.jpg", { overexposed: 0, underexposed: 0, eyes_closed: 1 }),
  photoRecord(4, "/lib/marked.jpg", { colors: ["reject"] }),
  photoRecord(5, "/lib/pending.jpg"),
  photoRecord(6, "/lib/fine.jpg", { overexposed: 0, underexposed: 0, eyes_closed: 0 }),
];

const shownNames = (page, grid = "#reject-grid") =>
  page.locator(`${grid} .card .card__meta-name`).allTextContents();
const statusText = (page) => page.locator("#reject-status").textContent();
const condLabels = (page) =>
  page.locator("#reject-cond-items .reject-cond__item").allTextContents();
const condBox = (page, label) =>
  page.locator("#reject-cond-items .reject-cond__item", { hasText: label }).locator("input");
const condButtonActive = (page) =>
  page.locator("#btn-reject-cond").evaluate((b) => b.classList.contains("searchbar__filter--active"));
const panelHidden = (page) => page.locator("#reject-cond-panel").evaluate((p) => p.hidden);

// `photos()` answers every get_photos call, so a test can change the library on the way.
// `clock`: Playwright's clock is installed (running), so a test can jump past the start
// routine's timers.
async function withRejects(body, { photos = library, search, clock = false } = {}) {
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      if (clock) await page.clock.install();
      await stubCommand(page, "get_photos", () => ({ ok: photos() }));
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "compute_reject_metrics", { ok: null });
      if (search) await stubCommand(page, "search", search);
    },
  });
  try {
    await started(app);
    await app.page.click("#btn-rejects-view");
    await until(async () => (await shownNames(app.page)).length > 0, 10000, "the rejects grid");
    await body(app);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
}

test("reject conditions: all on at start, the panel narrows the grid, Clear shows everything", async () => {
  await withRejects(async ({ page }) => {
    // A photo without computed flags counts only through its reject mark.
    await eventually(() => shownNames(page), ["over.jpg", "under.jpg", "eyes.jpg", "marked.jpg"]);
    await eventually(() => statusText(page), "4 photos");
    await eventually(() => condButtonActive(page), false);

    await page.click("#btn-reject-cond");
    await eventually(() => panelHidden(page), false);
    await eventually(
      () => condLabels(page),
      ["Blurry", "Underexposed", "Overexposed", "Eyes closed", "Marked as reject"],
    );
    for (const label of ["Underexposed", "Overexposed", "Eyes closed", "Marked as reject"]) {
      await condBox(page, label).click();
    }
    // Only "Blurry" left: nothing matches, and the panel stayed open through the clicks.
    await until(async () => (await shownNames(page)).length === 0);
    await eventually(
      () => page.locator("#reject-grid .empty").textContent(),
      "No photos match the filters",
    );
    await eventually(() => statusText(page), "0 photos");
    await eventually(() => panelHidden(page), false);
    await eventually(() => condButtonActive(page), true);

    await condBox(page, "Eyes closed").click();
    await until(async () => (await shownNames(page)).join() === "eyes.jpg");
    await eventually(() => statusText(page), "1 photos");

    await page.click("#btn-reject-cond-clear");
    await until(async () => (await shownNames(page)).length === 6);
    await eventually(() => condButtonActive(page), false);
    await eventually(() => condBox(page, "Blurry").isChecked(), false);

    await page.mouse.click(5, 700);
    await eventually(() => panelHidden(page), true);
  });
});

test("rejects search: descriptions only, conditions still apply, failure empties the grid", async () => {
  let fail = false;
  const search = () =>
    fail ? { err: "engine not ready" } : { ok: [library()[0], library()[4], library()[5]] };
  await withRejects(
    async (app) => {
      const { page } = app;
      await page.fill("#reject-search-input", "  beach ");
      await until(async () => (await shownNames(page)).join() === "over.jpg");
      assert.deepEqual(
        app.named("search").map((call) => call.args),
        [{ query: "beach", mode: "semantic" }],
      );
      await eventually(() => statusText(page), "1 photos");

      fail = true;
      await page.fill("#reject-search-input", "sea");
      await until(async () => (await shownNames(page)).length === 0);
      await eventually(() => statusText(page), "Semantic search failed");

      const loads = app.named("get_photos").length;
      await page.fill("#reject-search-input", " ");
      await until(async () => (await shownNames(page)).length === 4);
      assert.equal(app.named("get_photos").length, loads + 1);
      assert.deepEqual(app.named("get_photos").at(-1).args, { folderId: null });
    },
    { search },
  );
});

test("the analysis runs once per scan; scan and analysis end reload the rejects grid only", async () => {
  let photos = library();
  await withRejects(
    async (app) => {
      const { page } = app;
      const runs = () => app.named("compute_reject_metrics").length;
      await until(async () => runs() === 1);
      // Past the start routine's own run of the analysis, which the scan below would otherwise
      // re-arm if it came first.
      await page.clock.fastForward(5000);
      await page.click("#btn-gallery-view");
      await page.click("#btn-rejects-view");
      await until(async () => app.named("get_photos").filter((c) => c.done).length >= 3);
      assert.equal(runs(), 1);
      // The camera button reloads the rejects grid and stays on it.
      const loads = app.named("get_photos").length;
      await page.click("#nav-photos");
      await until(async () => app.named("get_photos").length === loads + 1);
      await eventually(() => page.locator("#view-rejects:not(.view--hidden)").count(), 1);
      assert.equal(runs(), 1);

      // The analysis ends while the photos view is shown: only the hidden rejects grid changes.
      await page.click("#btn-gallery-view");
      const photoStatus = await page.locator("#photo-status").textContent();
      photos = [...library(), photoRecord(7, "/lib/dark.jpg", { underexposed: 1 })];
      await app.emit("reject-analysis-complete", {});
      await until(async () => (await shownNames(page)).length === 5, 10000, "the reload");
      await eventually(() => statusText(page), "5 photos");
      await eventually(() => page.locator("#photo-grid .card").count(), 6);
      await eventually(() => page.locator("#photo-status").textContent(), photoStatus);

      // A finished scan reloads the rejects grid and arms the analysis for the next entry.
      photos = [...photos, photoRecord(8, "/lib/blink.jpg", { eyes_closed: 1 })];
      await app.emit("scan-complete", {});
      await until(async () => (await shownNames(page)).length === 6, 10000, "the scan reload");
      assert.equal(runs(), 1);
      await page.click("#btn-rejects-view");
      await until(async () => runs() === 2);
    },
    { photos: () => photos, clock: true },
  );
});

test("duplicates: one row per group, filters narrow the groups, Ctrl+A and Delete take the shown", async () => {
  const groups = [
    [
      photoRecord(11, "D:\\a/b\\c.jpg", { filename: "c.jpg", colors: ["red"] }),
      photoRecord(12, "/lib/c-copy.jpg"),
      photoRecord(13, "c-loose.jpg"),
    ],
    [photoRecord(21, "/lib/x.jpg"), photoRecord(22, "/lib/old/x.jpg")],
  ];
  let fail = false;
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: library() });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "find_duplicates", () => (fail ? { err: "disk" } : { ok: groups }));
      await stubCommand(page, "delete_files", { ok: null });
    },
  });
  const { page } = app;
  const rowsShown = () =>
    page.locator("#dup-grid .dup-group").evaluateAll((rows) =>
      rows.map((row) =>
        [...row.querySelectorAll(".card--dup")].map((card) => [
          card.querySelector(".card__meta-name").textContent,
          card.querySelector(".card__dup-path").textContent,
        ]),
      ),
    );
  const dupStatus = () => page.locator("#dup-status").textContent();
  const dupBar = () => page.locator("#dup-statusbar").textContent();
  try {
    await started(app);
    await page.click("#btn-dup-view");
    await until(async () => (await rowsShown()).length === 2, 10000, "the duplicate rows");
    assert.deepEqual(app.named("find_duplicates")[0].args, { scope: null });
    await eventually(
      () => rowsShown(),
      [
        [
          ["c.jpg", "D:\\a/b"],
          ["c-copy.jpg", "/lib"],
          ["c-loose.jpg", "c-loose.jpg"],
        ],
        [
          ["x.jpg", "/lib"],
          ["x.jpg", "/lib/old"],
        ],
      ],
    );
    await eventually(() => dupStatus(), "2 duplicate group(s) found");
    await eventually(() => dupBar(), "5 photos");
    // Every card has its thumbnail area (here the placeholder: no thumbnail could be made).
    await eventually(() => page.locator("#dup-grid .card--dup > .card__thumb").count(), 5);

    // With {red}, the first group keeps its one red photo and the second is dropped.
    await page.click("#btn-color-filter-dup");
    await page.locator("#color-filter-dots .color-dot").first().click();
    await page.mouse.click(5, 700);
    await until(async () => (await rowsShown()).length === 1);
    await eventually(() => rowsShown(), [[["c.jpg", "D:\\a/b"]]]);
    await eventually(() => dupStatus(), "1 duplicate group(s) found");
    await eventually(() => dupBar(), "1 photos");

    await page.keyboard.press("Control+a");
    await eventually(() => page.locator("#selection-count").textContent(), "1 selected");
    await page.click("#btn-selection-delete");
    await eventually(
      () => page.locator("#confirm-text").textContent(),
      "Permanently delete the 1 selected photos from disk? This cannot be undone.",
    );
    await page.click("#confirm-ok");
    await until(async () => app.named("find_duplicates").length === 2, 10000, "the rescan");
    assert.deepEqual(app.named("delete_files")[0].args, { fileIds: [11] });

    // The camera button scans again and stays on the view; a failed scan says so and leaves the
    // groups on screen.
    fail = true;
    await page.click("#nav-photos");
    const onDuplicates = page.locator("#view-duplicates:not(.view--hidden)");
    await eventually(() => onDuplicates.count(), 1);
    await until(async () => (await dupStatus()) === "Duplicate analysis failed");
    assert.equal((await rowsShown()).length, 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test("duplicates follow the folder scope while the view is shown", async () => {
  const folder = (name, path, children = []) => ({ name, path, root_id: 7, count: 1, children });
  const tree = [folder("lib", "/lib", [folder("old", "/lib/old")])];
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: library() });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "get_folder_tree", { ok: tree });
      await stubCommand(page, "find_duplicates", { ok: [] });
    },
  });
  const { page } = app;
  const scans = () => app.named("find_duplicates").map((call) => call.args);
  try {
    await started(app);
    await page.click("#btn-dup-view");
    await until(async () => scans().length === 1, 10000, "the first scan");
    await page.click("#btn-panel-tree");
    await page.click('.sidepanel__item[title="/lib"]');
    await until(async () => scans().length === 2, 10000, "the scoped scan");
    await page.click('#side-panel >> text="All"');
    await until(async () => scans().length === 3, 10000, "the library scan");
    assert.deepEqual(scans(), [
      { scope: null },
      { scope: { folder_id: 7, path: "/lib" } },
      { scope: null },
    ]);
    // Away from the view a scope change scans nothing.
    await page.click("#btn-gallery-view");
    await page.click('.sidepanel__item[title="/lib"]');
    await until(async () => app.named("get_photos").some((call) => call.args?.folderId === 7));
    assert.equal(scans().length, 3);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test("clearing the thumbnail cache redraws the duplicates grid as its groups", async () => {
  const groups = [[photoRecord(31, "/lib/a.jpg"), photoRecord(32, "/lib/copy/a.jpg")]];
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: library() });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "clear_cache", { ok: null });
      await stubCommand(page, "find_duplicates", { ok: groups });
    },
  });
  const { page } = app;
  const layout = () =>
    page.locator("#dup-grid").evaluate((grid) => ({
      rows: grid.querySelectorAll(".dup-group").length,
      dupCards: grid.querySelectorAll(".card--dup").length,
      starRows: grid.querySelectorAll(".card__stars").length,
    }));
  try {
    await started(app);
    await page.click("#btn-dup-view");
    await until(async () => (await layout()).dupCards === 2, 10000, "the duplicate row");
    await page.click("#nav-settings");
    await page.click("#btn-clear-cache");
    await until(() => app.named("clear_cache").some((call) => call.done));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    await eventually(() => layout(), { rows: 1, dupCards: 2, starRows: 0 });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
