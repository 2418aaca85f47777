// The page at the window sizes people use: a portrait photo's preview shows the whole photo with
// its details, every button of both selection bars can be clicked, and the log panel opens on
// its newest line and follows it until the person scrolls away.
import assert from "node:assert/strict";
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

const SIZES = [
  { width: 1000, height: 700 },
  { width: 1270, height: 800 },
];
// The narrowest window the interface is still used in: its sidebar, rail and a column of cards.
const NARROW = { width: 720, height: 540 };
const sizeName = ({ width, height }) => `${width}x${height}`;

const PORTRAIT = bmpImage(1080, 1920, [120, 140, 160]);

async function withApp(viewport, beforeLoad, body) {
  const app = await openApp(shared.browser, dev.server, { viewport, beforeLoad });
  try {
    await started(app);
    await body(app);
  } finally {
    await app.close();
  }
}

const photos = (count) =>
  Array.from({ length: count }, (_, n) =>
    photoRecord(n + 1, `/p/photo-${n}.jpg`, { lens: "RF 50mm F1.8", focal_length: 50 }),
  );

for (const viewport of SIZES) {
  test(`${sizeName(viewport)}: a portrait photo's preview shows the whole photo and its details`, async () => {
    const stubs = async (page) => {
      await stubCommand(page, "get_photos", { ok: photos(1) });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await page.route(/\/asset\?/, (route) =>
        route.fulfill({ status: 200, contentType: "image/bmp", body: PORTRAIT }),
      );
    };
    await withApp(viewport, stubs, async ({ page }) => {
      await page.locator("#photo-grid .card").first().click();
      await until(
        async () => (await page.locator("#preview-meta .preview__res").count()) === 1,
        10000,
        "the full image",
      );
      // Whatever does not fit: the photo past the details or the window, details past the
      // window, a body that has to be scrolled, a photo drawn cut or squeezed to a sliver.
      const misfits = () =>
        page.evaluate(() => {
          const img = document.getElementById("preview-img");
          const meta = document.getElementById("preview-meta");
          const body = img.parentElement;
          const photo = img.getBoundingClientRect();
          const details = meta.getBoundingClientRect();
          const panel = document.getElementById("preview-panel").getBoundingClientRect();
          const found = [];
          if (photo.bottom > details.top + 0.5) found.push("photo over the details");
          if (details.bottom > innerHeight + 0.5) found.push("details below the window");
          if (photo.left < panel.left || photo.right > panel.right + 0.5) found.push("photo wider");
          if (body.scrollHeight > body.clientHeight + 1) found.push("body scrolls");
          const shape = photo.width / photo.height;
          const whole =
            getComputedStyle(img).objectFit === "contain" || Math.abs(shape - 1080 / 1920) < 0.01;
          if (!whole) found.push(`photo cut to ${photo.width}x${photo.height}`);
          if (photo.height < (innerHeight - 40) / 2) found.push(`photo only ${photo.height} high`);
          return found;
        });
      await eventually(misfits, [], "the preview's fit");
      assert.deepEqual(await page.locator("#preview-meta > div").allTextContents(), [
        "photo-0.jpg · 1000 B",
        "Lens: RF 50mm F1.8",
        "Focal length: 50 mm",
        "Resolution: 1080×1920 px",
      ]);
    });
  });
}

for (const viewport of [...SIZES, NARROW]) {
  test(`${sizeName(viewport)}: every button of both selection bars can be clicked`, async () => {
    const stubs = (page) => stubCommand(page, "get_photos", { ok: photos(3) });
    await withApp(viewport, stubs, async ({ page }) => {
      await until(async () => (await page.locator("#photo-grid .card").count()) === 3);
      await page.click("#btn-select-mode");
      await page.locator("#photo-grid .card").first().click();
      await eventually(() => page.locator("#btn-selection-rate").isEnabled(), true);
      // The buttons (colour dots included) whose middle is covered by something else or lies
      // outside the window.
      const unreachable = () =>
        page.evaluate(() =>
          [...document.querySelectorAll("#selection-bar button, #selection-bar-secondary button")]
            .filter((button) => !button.hidden)
            .filter((button) => {
              const box = button.getBoundingClientRect();
              const x = box.left + box.width / 2;
              const y = box.top + box.height / 2;
              const inside =
                box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight;
              return !inside || document.elementFromPoint(x, y)?.closest("button") !== button;
            })
            .map((button) => button.id),
        );
      await eventually(unreachable, [], "the selection bars' buttons");
      await page.click("#btn-selection-rate");
      await until(async () => page.locator("#rate-overlay").isVisible(), 5000, "the rate picker");
    });
  });
}

// Each poll of the log answers five lines more than the one before, newest first.
function growingLog() {
  let polls = 0;
  return () => {
    polls += 1;
    const newest = 300 + polls * 5;
    const line = (n) => `[00:00:00 INFO] vorn: entry ${newest - n}`;
    return { ok: Array.from({ length: 300 }, (_, n) => line(n)) };
  };
}

for (const viewport of SIZES) {
  test(`${sizeName(viewport)}: the log panel opens on its newest line and keeps it until scrolled`, async () => {
    await dev.server.call("set_setting", { key: "debug", value: "1" });
    try {
      await withApp(
        viewport,
        (page) => stubCommand(page, "get_logs", growingLog()),
        async ({ page }) => {
          await page.click("#nav-settings");
          const panel = page.locator("#debug-log");
          const state = () =>
            panel.evaluate((log) => ({
              first: log.textContent.split("\n")[0],
              scrollTop: log.scrollTop,
              overflows: log.scrollHeight > log.clientHeight,
            }));
          const newestAfter = async (line) => {
            await until(async () => (await state()).first !== line, 10000, "the next poll");
            return state();
          };
          await until(async () => (await state()).first !== "", 10000, "the first lines");
          let shown = await state();
          assert.ok(shown.overflows, "300 lines overflow the panel");
          assert.equal(shown.scrollTop, 0, "opened on the newest line");

          shown = await newestAfter(shown.first);
          assert.equal(shown.scrollTop, 0, "still on the newest line");

          await panel.evaluate((log) => {
            log.scrollTop = 200;
          });
          shown = await newestAfter(shown.first);
          assert.equal(shown.scrollTop, 200, "left where the person scrolled to");

          await panel.evaluate((log) => {
            log.scrollTop = 0;
          });
          shown = await newestAfter(shown.first);
          assert.equal(shown.scrollTop, 0, "back on the newest line");
        },
      );
    } finally {
      await dev.server.call("set_setting", { key: "debug", value: "0" });
    }
  });
}
