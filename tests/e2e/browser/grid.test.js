// The photo grid: five rows first, then chunks until the view is covered or scrolled to; the
// thumbnail queue (top-down first screen, at most four calls at once, one call per path); and the
// searches behind the two search boxes.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  openApp,
  openPaused,
  photoRecord,
  sharedBrowser,
  sharedDevserver,
  started,
  stubCommand,
  until,
  eventually,
  withDevserver,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

// `count` library records, newest first as the backend sends them.
const library = (count) =>
  Array.from({ length: count }, (_, i) =>
    photoRecord(i + 1, `/photos/img-${String(i).padStart(4, "0")}.jpg`),
  );

// Holds every get_thumbnail call until the test answers it: `pending` lists the held calls in
// arrival order, `answer(i, reply)` fulfils the i-th one.
async function holdThumbnails(page) {
  const pending = [];
  const asked = [];
  await page.route(/\/ipc\/get_thumbnail$/, (route) => {
    const { path } = JSON.parse(route.request().postData());
    asked.push(path);
    pending.push({ path, route });
  });
  return {
    pending,
    asked,
    async answer(reply) {
      const { route } = pending.shift();
      const body = JSON.stringify(reply);
      await route.fulfill({ status: 200, contentType: "application/json", body });
    },
  };
}

async function frames(page, count = 1) {
  for (let i = 0; i < count; i += 1) await page.clock.runFor(20);
  await page.evaluate(() => 0);
}

const cards = (page) => page.locator("#photo-grid .card").count();
const status = (page) => page.locator("#photo-status").textContent();

test("a large library renders five rows, fills the view in chunks and the rest on scrolling", async () => {
  const photos = library(1000);
  const app = await openPaused(shared.browser, dev.server, {
    // Tall enough that five rows do not cover the view.
    viewport: { width: 1270, height: 1400 },
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: photos });
      await stubCommand(page, "get_thumbnail", { ok: "" });
    },
  });
  try {
    const { page } = app;
    await started(app);
    await until(async () => (await cards(page)) > 0, 10000, "first render");
    // 1270 px window: 1068 px of grid beside the open sidebar, five 180 px cards a row.
    await eventually(() => cards(page), 25);
    await eventually(() => status(page), "25 / 1000 photos");

    await frames(page, 3);
    const filled = await cards(page);
    assert.equal((filled - 25) % 100, 0);
    assert.ok(filled > 25 && filled < 1000, `filled ${filled}`);
    const covered = await page
      .locator("#view-photos")
      .evaluate((v) => v.scrollHeight > v.clientHeight + 300);
    assert.ok(covered);
    await eventually(() => status(page), `${filled} / 1000 photos`);

    for (let i = 0; i < 40 && (await cards(page)) < 1000; i += 1) {
      await page.locator("#view-photos").evaluate((v) => {
        v.scrollTop = v.scrollHeight;
      });
      await frames(page, 2);
    }
    await eventually(() => cards(page), 1000);
    await eventually(() => status(page), "1000 photos");
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test("thumbnails: first screen top-down, four calls at most, each path asked once", async () => {
  // Five rows of five: the first render, which covers the view.
  const photos = library(25);
  let thumbs;
  const app = await openPaused(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: photos });
      thumbs = await holdThumbnails(page);
    },
  });
  try {
    const { page } = app;
    await started(app);
    await until(() => thumbs.pending.length === 4, 10000, "four calls");
    await frames(page, 3);
    assert.equal(thumbs.pending.length, 4);
    assert.deepEqual(thumbs.asked, photos.slice(0, 4).map((p) => p.path));

    // Each answer lets exactly one more call start. An empty answer shows the file name; a
    // failed one also reports the path and the error.
    await thumbs.answer({ ok: "" });
    await until(() => thumbs.asked.length === 5, 10000, "fifth call");
    assert.equal(thumbs.pending.length, 4);
    await thumbs.answer({ err: "io error: unreadable" });
    await until(() => thumbs.asked.length === 6, 10000, "sixth call");
    const placeholders = () =>
      page.evaluate(() =>
        [...document.querySelectorAll("#photo-grid .card__thumb--placeholder")].map(
          (area) => area.textContent,
        ),
      );
    await eventually(placeholders, [photos[0].filename, photos[1].filename]);
    await until(() => app.named("report_js_event").length === 1, 10000, "report");
    assert.deepEqual(app.named("report_js_event")[0].args, {
      kind: "thumb-fail",
      message: `${photos[1].path}: io error: unreadable`,
    });

    for (let answered = 2; answered < photos.length; answered += 1) {
      await until(() => thumbs.pending.length > 0, 10000, `call ${answered + 1}`);
      assert.ok(thumbs.pending.length <= 4);
      await thumbs.answer({ ok: "" });
    }
    assert.equal(thumbs.asked.length, 25);
    assert.equal(new Set(thumbs.asked).size, 25);

    // A redraw and a click find every answer in the cache; only the preview the click opens
    // asks again, as the cached answer was empty.
    await page.click("#nav-settings");
    await page.click("#nav-photos");
    await until(() => app.named("get_photos").length === 2, 10000, "reload");
    await frames(page, 2);
    await page.click("#photo-grid .card >> nth=3");
    await frames(page, 2);
    await eventually(() => thumbs.asked.slice(25), [photos[3].path]);
  } finally {
    await app.close();
  }
});

test("searches run 500 ms after typing; the description box wins over the file name", async () => {
  const found = library(3);
  const app = await openPaused(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "search_files", { ok: found });
      await stubCommand(page, "search", (args) =>
        args.mode === "semantic"
          ? { err: "AI error: engine not ready" }
          : { ok: found.slice(0, 1) },
      );
    },
  });
  try {
    const { page } = app;
    await started(app);
    await page.fill("#search-input", "img");
    await page.clock.runFor(499);
    assert.equal(app.named("search_files").length, 0);
    await page.clock.runFor(1);
    await until(async () => (await cards(page)) === 3, 10000, "file name results");
    assert.deepEqual(app.named("search_files")[0].args, { query: "img" });

    await page.fill("#semantic-search-input", " a sunset ");
    await page.clock.runFor(500);
    await until(async () => (await status(page)) === "AI not ready for semantic search");
    await eventually(() => cards(page), 0);
    assert.deepEqual(app.named("search")[0].args, { query: "a sunset", mode: "semantic" });

    await page.selectOption("#search-mode", "tag");
    await page.clock.runFor(500);
    await until(async () => (await cards(page)) === 1, 10000, "tag results");
    assert.deepEqual(app.named("search")[1].args, { query: "a sunset", mode: "tag" });
    assert.equal(app.named("search_files").length, 1);

    // Both boxes empty: the library again.
    const loads = app.named("get_photos").length;
    await page.fill("#semantic-search-input", "");
    await page.fill("#search-input", "");
    await page.clock.runFor(500);
    await until(() => app.named("get_photos").length === loads + 1, 10000, "reload");
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test("the shared filters narrow the photos grid and mark their buttons", async () => {
  const photos = [
    { colors: ["red"], lens: "50mm F1.8", focal_length: 50, rating: 3 },
    { colors: ["blue", "reject"], lens: "24-70mm", focal_length: 24 },
    { focal_length: 85, rating: 1 },
    {},
  ].map((extra, i) => ({ ...library(4)[i], ...extra }));
  const app = await openPaused(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: photos });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "get_lens_list", { ok: ["24-70mm", "50mm F1.8"] });
    },
  });
  try {
    const { page } = app;
    await started(app);
    await until(async () => (await cards(page)) === 4, 10000, "library");
    const shown = () =>
      page.evaluate(() =>
        [...document.querySelectorAll("#photo-grid .card__meta-name")].map((n) => n.textContent),
      );
    const names = (...indexes) => indexes.map((i) => photos[i].filename);
    const active = (id) =>
      page.locator(id).evaluate((b) => b.classList.contains("searchbar__filter--active"));

    await page.click("#btn-color-filter");
    await eventually(() => page.locator("#color-filter").isVisible(), true);
    await page.click('#color-filter-dots [title="Red"]');
    await page.click('#color-filter-dots [title="Blue"]');
    await eventually(() => shown(), names(0, 1));
    await eventually(() => active("#btn-color-filter"), true);
    await eventually(() => active("#btn-color-filter-dup"), true);
    // Colours are any-of; a lens then also has to match.
    await page.click('#color-filter-lens >> text="24-70mm"');
    await eventually(() => shown(), names(1));
    await page.click("#btn-color-filter-clear");
    await eventually(() => shown(), names(0, 1, 2, 3));
    await eventually(() => page.locator("#color-filter").isVisible(), true);
    await eventually(() => active("#btn-color-filter"), false);

    // A focal bound excludes photos without a focal length; a minimum below 0 counts as 0.
    await page.fill("#filter-focal-min", "-5");
    await eventually(() => shown(), names(0, 1, 2));
    await page.fill("#filter-focal-max", "-5");
    const empty = await page.locator("#photo-grid .empty").textContent();
    assert.equal(empty, "No photos match the filters");
    await page.click("#btn-color-filter-clear");

    // Clicking outside closes the panel; ratings {0} keep the unrated photos only.
    await page.click("#photo-status");
    await eventually(() => page.locator("#color-filter").isHidden(), true);
    await page.click("#btn-rating-filter");
    await page.check("#rating-panel-items input >> nth=0");
    await eventually(() => shown(), names(1, 3));
    // A rating set is a filter too: all three Filter buttons show it.
    for (const id of ["#btn-rating-filter", "#btn-color-filter", "#btn-color-filter-dup"]) {
      await eventually(() => active(id), true, id);
    }
    await page.check("#rating-panel-items input >> nth=3");
    await eventually(() => shown(), names(0, 1, 3));
    await page.click("#btn-rating-clear");
    await eventually(() => shown(), names(0, 1, 2, 3));
    await eventually(() => active("#btn-rating-filter"), false);
    await eventually(() => active("#btn-color-filter"), false);
    assert.equal(app.named("get_lens_list").length, 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

// A JPEG of nothing but an Exif APP1 segment whose Exif directory holds the LensModel `lens`:
// enough for the scanner and the lens reader, which never decode the image.
function jpegWithLens(lens) {
  const text = Buffer.concat([Buffer.from(lens, "utf8"), Buffer.from([0])]);
  const tiff = Buffer.alloc(44);
  tiff.write("II*\0", 0, "latin1");
  tiff.writeUInt32LE(8, 4);
  // IFD0 at 8: one entry, the Exif directory's offset.
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(0x8769, 10);
  tiff.writeUInt16LE(4, 12);
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt32LE(26, 18);
  // The Exif directory at 26: one entry, the LensModel text after the directory.
  tiff.writeUInt16LE(1, 26);
  tiff.writeUInt16LE(0xa434, 28);
  tiff.writeUInt16LE(2, 30);
  tiff.writeUInt32LE(text.length, 32);
  tiff.writeUInt32LE(44, 36);
  const segment = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff, text]);
  const length = Buffer.alloc(2);
  length.writeUInt16BE(segment.length + 2);
  const [soi, app1, eoi] = [[0xff, 0xd8], [0xff, 0xe1], [0xff, 0xd9]].map((b) => Buffer.from(b));
  return Buffer.concat([soi, app1, length, segment, eoi]);
}

test("the lens filter finds the photos of each listed lens, U+FEFF at either end too", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "vorn-lens-"));
  const folder = path.join(root, "shoot");
  mkdirSync(folder);
  const lenses = { "a.jpg": "\uFEFFEF 50mm", "b.jpg": "EF 85mm\uFEFF", "c.jpg": "EF 24mm" };
  for (const [name, lens] of Object.entries(lenses)) {
    writeFileSync(path.join(folder, name), jpegWithLens(lens));
  }
  try {
    await withDevserver({}, async (server) => {
      await server.call("set_setting", { key: "onboarding_done", value: "1" });
      assert.equal((await server.call("add_folder", { path: folder })).err, undefined);
      // The backfill that the scan started has stored every lens.
      const listed = async () => (await server.call("get_lens_list")).ok || [];
      await until(async () => (await listed()).length === 3, 20000, "the lens list");
      const app = await openApp(shared.browser, server, {
        beforeLoad: (page) => stubCommand(page, "get_thumbnail", { ok: "" }),
      });
      try {
        const { page } = app;
        await started(app);
        await until(async () => (await cards(page)) === 3, 10000, "the photos");
        const shown = () => page.locator("#photo-grid .card__meta-name").allTextContents();
        await page.click("#btn-color-filter");
        const items = page.locator("#color-filter-lens .filter-lens__item");
        await until(async () => (await items.count()) === 3, 10000, "the lens buttons");
        const titles = await items.evaluateAll((nodes) => nodes.map((node) => node.title));
        assert.deepEqual([...titles].sort(), Object.values(lenses).sort());
        for (const [name, lens] of Object.entries(lenses)) {
          await items.nth(titles.indexOf(lens)).click();
          await eventually(() => shown(), [name], lens);
          await items.nth(titles.indexOf(lens)).click();
          await eventually(async () => (await shown()).length, 3, `${lens} off`);
        }
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
