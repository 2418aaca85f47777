// Multi-select: the select buttons and bars, Ctrl+A, the rubber band, and every batch action
// carried out against a real library on disk.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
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
  eventually,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

const selectedCards = (page, grid = "#photo-grid") =>
  page.locator(`${grid} .card.card--selected`).count();
const countText = (page) => page.locator("#selection-count").textContent();
const hidden = (page, selector) => page.locator(selector).evaluate((e) => e.hidden);

// 40 photos; every fourth is red, every fifth is marked as reject.
const library = () =>
  Array.from({ length: 40 }, (_, i) =>
    photoRecord(i + 1, `/lib/img-${String(i).padStart(2, "0")}.jpg`, {
      colors: [...(i % 4 === 0 ? ["red"] : []), ...(i % 5 === 0 ? ["reject"] : [])],
    }),
  );

async function withLibrary(body, photos = library()) {
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: photos });
      await stubCommand(page, "get_thumbnail", { ok: "" });
    },
  });
  try {
    await started(app);
    await until(async () => (await app.page.locator("#photo-grid .card").count()) > 0);
    await body(app);
  } finally {
    await app.close();
  }
}

async function filterRed(page, button) {
  await page.click(button);
  await page.locator("#color-filter-dots .color-dot").first().click();
  await page.mouse.click(5, 700);
}

test("select buttons and bars: Delete only on the rejects view, leaving a view ends multi-select", async () => {
  await withLibrary(async ({ page }) => {
    await eventually(() => hidden(page, "#selection-bar"), true);
    await page.click("#btn-select-mode");
    await eventually(() => page.locator("#btn-select-mode").textContent(), "Done");
    await eventually(
      () => page.locator("#photo-grid").evaluate((g) => g.classList.contains("selecting")),
      true,
    );
    await eventually(() => hidden(page, "#selection-bar"), false);
    await eventually(() => hidden(page, "#selection-bar-secondary"), false);
    await eventually(() => countText(page), "0 selected");
    await eventually(() => page.locator("#btn-selection-tag").isDisabled(), true);
    await eventually(() => hidden(page, "#btn-selection-delete"), true);

    await page.locator("#photo-grid .card").nth(1).click();
    await page.locator("#photo-grid .card").nth(2).click();
    await page.locator("#photo-grid .card").nth(1).click();
    await eventually(() => countText(page), "1 selected");
    await eventually(() => page.locator("#btn-selection-export").isDisabled(), false);
    // A click in multi-select never opens the preview.
    await eventually(() => hidden(page, "#preview-overlay"), true);

    await page.click("#btn-rejects-view");
    await eventually(() => hidden(page, "#selection-bar"), true);
    await eventually(() => page.locator("#btn-select-mode-rejects").textContent(), "Select");
    await until(async () => (await page.locator("#reject-grid .card").count()) === 8);
    await page.click("#btn-select-mode-rejects");
    await eventually(() => hidden(page, "#btn-selection-delete"), false);
    await eventually(() => selectedCards(page, "#reject-grid"), 0);
    await page.click("#btn-selection-cancel");
    await eventually(() => hidden(page, "#selection-bar"), true);
  });
});

test("Ctrl+A selects exactly the photos the filters show, and Delete confirms that count", async () => {
  await withLibrary(async (app) => {
    const { page } = app;
    // In a search box Ctrl+A stays the box's own.
    await page.fill("#search-input", "img");
    await page.focus("#search-input");
    await page.keyboard.press("Control+a");
    await eventually(() => hidden(page, "#selection-bar"), true);
    await eventually(() => page.locator("#search-input").evaluate((i) => i.selectionEnd), 3);
    await page.fill("#search-input", "");
    await page.locator("#view-photos").click({ position: { x: 5, y: 5 } });

    await filterRed(page, "#btn-color-filter");
    await until(async () => (await page.locator("#photo-grid .card").count()) === 10);
    await page.keyboard.press("Control+a");
    await eventually(() => countText(page), "10 selected");
    await eventually(() => selectedCards(page), 10);

    // Rejects: eight marked, two of them red. A filter that hides selected photos takes them
    // out of the selection, so Delete never reaches a photo the user cannot see.
    await page.click("#btn-rejects-view");
    await until(async () => (await page.locator("#reject-grid .card").count()) === 8);
    await page.keyboard.press("Control+a");
    await eventually(() => countText(page), "8 selected");
    await filterRed(page, "#btn-color-filter-rejects");
    await until(async () => (await page.locator("#reject-grid .card").count()) === 2);
    await eventually(() => countText(page), "2 selected");
    await page.keyboard.press("Control+a");
    await eventually(() => countText(page), "2 selected");
    await page.click("#btn-selection-delete");
    await eventually(
      () => page.locator("#confirm-text").textContent(),
      "Permanently delete the 2 selected photos from disk? This cannot be undone.",
    );
    await eventually(() => hidden(page, "#selection-bar"), true);
    await page.click("#confirm-cancel");
    await eventually(() => hidden(page, "#selection-bar"), false);
    assert.equal(app.named("delete_files").length, 0);
  });
});

test("the rubber band adds the cards it crosses once it moved more than 4 px", async () => {
  await withLibrary(async ({ page }) => {
    await page.click("#btn-select-mode");
    const card = (i) => page.locator("#photo-grid .card").nth(i).boundingBox();
    const drag = async (from, to) => {
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps: 3 });
      await page.mouse.up();
    };
    // Cards 0..4 form the first row; the press is in the gap between the first two cards.
    const first = await card(0);
    const fourth = await card(3);
    const start = { x: first.x + first.width + 6, y: first.y + 20 };
    await drag(start, { x: start.x + 3, y: start.y + 3 });
    await eventually(() => countText(page), "0 selected");

    // Cards 1..3 are crossed; card 4 was selected before.
    await page.locator("#photo-grid .card").nth(4).click();
    await drag(start, { x: fourth.x + 20, y: fourth.y + 20 });
    await eventually(() => countText(page), "4 selected");
    await eventually(() => page.locator(".selection-box").count(), 0);
    await eventually(() => page.locator(".card--sel-hover").count(), 0);
    // A second band over selected cards never removes them.
    await drag(start, { x: fourth.x + 20, y: fourth.y + 20 });
    await eventually(() => countText(page), "4 selected");

    // The grid's rightmost 16 px belong to the scrollbar.
    const grid = await page.locator("#photo-grid").boundingBox();
    await page.mouse.move(grid.x + grid.width - 8, first.y + 20);
    await page.mouse.down();
    await page.mouse.move(grid.x + grid.width - 300, first.y + 60, { steps: 3 });
    await eventually(() => page.locator(".selection-box").count(), 0);
    await page.mouse.up();
    await eventually(() => countText(page), "4 selected");
  });
});

test("batch actions change the library on disk: labels, tags, rating, export, clearing, delete", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "vorn-batch-"));
  const photosDir = path.join(root, "photos");
  const exportDir = path.join(root, "export");
  mkdirSync(photosDir);
  mkdirSync(exportDir);
  const names = ["a.bmp", "b.bmp", "c.bmp", "d.bmp"];
  names.forEach((name, i) =>
    writeFileSync(path.join(photosDir, name), bmpImage(2, 2, [40 * i, 90, 200])),
  );
  try {
    await withDevserver({ args: ["--dialog-answer", exportDir] }, async (server) => {
      await server.call("set_setting", { key: "onboarding_done", value: "1" });
      assert.ok("ok" in (await server.call("add_folder", { path: photosDir })));
      const records = async () => (await server.call("get_photos", { folderId: null })).ok;
      const byName = async () => Object.fromEntries((await records()).map((p) => [p.filename, p]));
      const ids = await byName();
      await server.call("add_tags_to_files", { fileIds: [ids["d.bmp"].id], tags: ["beach"] });

      const app = await openApp(shared.browser, server);
      try {
        const { page } = app;
        await started(app);
        const cardOf = (grid, name) =>
          page.locator(`${grid} .card`, {
            has: page.locator(`.card__meta-name[title$="${name}"]`),
          });
        const inCard = (name, part) => cardOf("#photo-grid", name).locator(part);
        const toasts = () => page.locator(".selection-toast").allTextContents();
        await until(async () => (await page.locator("#photo-grid .card").count()) === 4);
        await page.click("#btn-select-mode");
        await cardOf("#photo-grid", "a.bmp").click();
        await cardOf("#photo-grid", "b.bmp").click();

        // Red on a and b, then again: on for both, then off for both.
        await server.call("toggle_color_tag", { fileIds: [ids["a.bmp"].id], color: "red" });
        const red = page.locator('#selection-color-dots .color-dot[title="Red"]');
        await red.click();
        await until(async () => (await inCard("b.bmp", ".card__color").count()) === 1);
        assert.deepEqual((await byName())["b.bmp"].colors, ["red"]);
        await red.click();
        await until(async () => (await inCard("a.bmp", ".card__color").count()) === 0);
        assert.deepEqual((await byName())["a.bmp"].colors || [], []);

        // The tag picker lists the known names and hides the bars while open.
        await page.click("#btn-selection-tag");
        // The picker opens once the tag names have come.
        await until(() => hidden(page, "#selection-bar"), 10000, "the bars hidden by the picker");
        // Its search field has the focus: what the user types goes there.
        await eventually(() => page.evaluate(() => document.activeElement?.id), "tagpick-search");
        await page.keyboard.type("zzz");
        const empty = page.locator("#tagpick-list .tagpick-empty");
        await eventually(() => empty.textContent(), "No matching tag");
        await page.fill("#tagpick-search", " BEA ");
        await page.click('#tagpick-list .tagpick-item:text("beach")');
        await eventually(() => hidden(page, "#selection-bar"), false);
        await until(async () => (await toasts()).includes("“beach” added to 2 photos"));
        await eventually(() => inCard("a.bmp", ".card__desc").textContent(), "beach");
        assert.deepEqual((await byName())["b.bmp"].tags, ["beach"]);

        await page.click("#btn-selection-rate");
        await page.click(".rate-picker__star >> nth=3");
        await until(async () => (await byName())["a.bmp"].rating === 4);
        assert.equal((await byName())["b.bmp"].rating, 4);
        await until(async () => (await inCard("b.bmp", ".card__star--on").count()) === 4);

        await page.click("#btn-selection-export");
        // The toast comes with the answer; before it a copy's temporary file may still stand.
        await until(async () => (await toasts()).includes("2 photos exported"));
        assert.deepEqual(readdirSync(exportDir).sort(), ["a.bmp", "b.bmp"]);
        await eventually(() => hidden(page, "#selection-bar"), false);

        await page.click("#btn-selection-clear-tags");
        await eventually(
          () => page.locator("#confirm-text").textContent(),
          "Remove ALL tags (text and colors) from the 2 selected photos?",
        );
        await page.click("#confirm-ok");
        await until(async () => ((await byName())["a.bmp"].tags || []).length === 0);
        await until(async () => (await inCard("a.bmp", ".card__desc").count()) === 0);
        assert.deepEqual((await byName())["d.bmp"].tags, ["beach"]);

        // Delete on the rejects view: c and d are marked; only the confirmed ones go.
        await server.call("toggle_color_tag", {
          fileIds: [ids["c.bmp"].id, ids["d.bmp"].id],
          color: "reject",
        });
        await page.click("#btn-rejects-view");
        await until(async () => (await page.locator("#reject-grid .card").count()) === 2);
        await page.click("#btn-select-mode-rejects");
        await cardOf("#reject-grid", "c.bmp").click();
        await page.click("#btn-selection-delete");
        assert.match(await page.locator("#confirm-text").textContent(), /delete the 1 selected/);
        await page.click("#confirm-ok");
        await until(async () => !existsSync(path.join(photosDir, "c.bmp")));
        await until(async () => (await page.locator("#reject-grid .card").count()) === 1);
        assert.ok(existsSync(path.join(photosDir, "d.bmp")));
        assert.equal((await records()).length, 3);
        await until(async () => (await countText(page)) === "0 selected");
        await eventually(() => page.locator("#reject-status").textContent(), "1 photos");
        const rejectGrid = page.locator("#reject-grid");
        await eventually(() => rejectGrid.evaluate((g) => g.classList.contains("selecting")), true);
        await until(async () => (await toasts()).includes("1 photos deleted"));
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

test("a failing batch command is shown and leaves the selection and cards as they were", async () => {
  await withLibrary(async (app) => {
    const { page } = app;
    await stubCommand(page, "set_rating_files", { err: "database is locked" });
    await stubCommand(page, "get_all_tags", { err: "no tags table" });
    await page.click("#btn-select-mode");
    await page.locator("#photo-grid .card").first().click();
    await page.click("#btn-selection-rate");
    await page.click(".rate-picker__star >> nth=1");
    await until(async () => app.alerts.includes("database is locked"));
    const firstStars = page.locator("#photo-grid .card").first().locator(".card__star--on");
    await eventually(() => firstStars.count(), 0);
    await page.click("#btn-selection-tag");
    await until(async () => app.alerts.includes("no tags table"));
    await eventually(() => hidden(page, "#tagpick-overlay"), true);
    await eventually(() => countText(page), "1 selected");
    await eventually(() => hidden(page, "#selection-bar"), false);
  });
});
