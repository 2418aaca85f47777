// The preview: reopened before its full image arrived, each opening gets its own image once; a
// photo whose full image the page may not read says that only its thumbnail is shown.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  bmpImage,
  eventually,
  openApp,
  photoRecord,
  sharedBrowser,
  sharedDevserver,
  started,
  stubCommand,
  until,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

// Counts the off-screen images the page makes and how many of them have loaded, each counted
// only after the page's own load handler ran.
function countImageLoads(page) {
  return page.addInitScript(() => {
    const Native = window.Image;
    window.vornImages = { made: 0, loaded: 0 };
    window.Image = function CountedImage(...args) {
      const image = new Native(...args);
      window.vornImages.made += 1;
      image.addEventListener("load", () =>
        setTimeout(() => {
          window.vornImages.loaded += 1;
        }),
      );
      return image;
    };
  });
}

test("a late full image of an earlier opening of the same photo changes nothing", async () => {
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: [photoRecord(1, "/p/a.jpg", { size: 2048 })] });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await page.route(/\/asset\?/, async (route) => {
        await held;
        await route
          .fulfill({ status: 200, contentType: "image/bmp", body: bmpImage(3, 2) })
          .catch(() => {});
      });
      await countImageLoads(page);
    },
  });
  try {
    const { page } = app;
    await started(app);
    const card = page.locator("#photo-grid .card").first();
    await until(async () => (await card.count()) === 1);
    const overlayShown = async () =>
      !(await page.locator("#preview-overlay").evaluate((o) => o.hidden));

    await card.click();
    await until(overlayShown, 5000, "the first opening");
    await page.click("#preview-close");
    await card.click();
    await until(overlayShown, 5000, "the second opening");
    release();
    await until(
      () => page.evaluate(() => window.vornImages.made === 2 && window.vornImages.loaded === 2),
      5000,
      "both full images",
    );
    assert.deepEqual(await page.locator("#preview-meta > div").allTextContents(), [
      "a.jpg · 2 KB",
      "Resolution: 3×2 px",
    ]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

// A photo reached through a link to a file outside the library folders is indexed and gets its
// thumbnail, but the page may not read the file itself: the preview says so instead of letting
// the thumbnail pass for the photo.
test("the preview of a linked photo outside the library says it shows only the thumbnail", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "vorn-preview-link-"));
  const library = path.join(root, "library");
  const outside = path.join(root, "outside");
  mkdirSync(library);
  mkdirSync(outside);
  writeFileSync(path.join(library, "near.bmp"), bmpImage(5, 2, [200, 40, 40]));
  writeFileSync(path.join(outside, "far.bmp"), bmpImage(4, 3, [40, 40, 200]));
  symlinkSync(path.join(outside, "far.bmp"), path.join(library, "linked.bmp"));
  const added = await dev.server.call("add_folder", { path: library });
  assert.ok("ok" in added, JSON.stringify(added));
  const app = await openApp(shared.browser, dev.server);
  try {
    const { page } = app;
    await started(app);
    const card = (name) =>
      page.locator("#photo-grid .card", {
        has: page.locator(`.card__meta-name[title$="/${name}"]`),
      });
    await until(async () => (await page.locator("#photo-grid .card").count()) === 2);
    const meta = () => page.locator("#preview-meta > div").allTextContents();
    const note =
      "Showing the thumbnail only: the full image cannot be read here (for example a link to a " +
      "file outside the library folders)";
    for (const { name, lines } of [
      { name: "linked.bmp", lines: [`linked.bmp · ${bmpImage(4, 3).length} B`, note] },
      {
        name: "near.bmp",
        lines: [`near.bmp · ${bmpImage(5, 2).length} B`, "Resolution: 5×2 px"],
      },
    ]) {
      await card(name).click();
      await eventually(meta, lines, name);
      assert.equal(await page.locator("#preview-img").isVisible(), true, name);
      assert.equal(await page.locator("#preview-error").isVisible(), false, name);
      await page.click("#preview-close");
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
    const folders = (await dev.server.call("get_folders")).ok || [];
    for (const folder of folders) await dev.server.call("remove_folder", { id: folder.id });
    rmSync(root, { recursive: true, force: true });
  }
});
