// The preview reopened before its full image arrived: each opening gets its own image once.
import assert from "node:assert/strict";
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
