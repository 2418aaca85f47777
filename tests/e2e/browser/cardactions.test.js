// Actions on single cards: star rating, the tag edit dialog, the side panel's tools, the preview
// and the card menu. Every change lands in the card in place.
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
  eventually,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

const card = (page, name, grid = "#photo-grid") =>
  page.locator(`${grid} .card`, { has: page.locator(`.card__meta-name[title$="/${name}"]`) });
const shownNames = (page, grid = "#photo-grid") =>
  page.locator(`${grid} .card .card__meta-name`).allTextContents();

// set_rating and update_tags change `photos` and answer as the backend would; the label
// commands answer fixed values.
async function withCards(photos, body, stubs = {}) {
  const byId = new Map(photos.map((photo) => [photo.id, photo]));
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", () => ({ ok: photos }));
      await stubCommand(page, "get_thumbnail", { ok: "" });
      const change = (fileId, fields) => ({ ok: Object.assign(byId.get(fileId), fields) });
      await stubCommand(page, "set_rating", ({ fileId, rating }) => change(fileId, { rating }));
      // The AI tag "cat" stays beside the new manual tags.
      await stubCommand(page, "update_tags", ({ fileId, tags }) =>
        change(fileId, { tags: [...tags, "cat"] }),
      );
      await stubCommand(page, "clear_tags_from_files", { ok: 1 });
      await stubCommand(page, "toggle_color_tag", { ok: false });
      for (const [cmd, reply] of Object.entries(stubs)) await stubCommand(page, cmd, reply);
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

const starsOn = (page, name) => card(page, name).locator(".card__star--on").count();

test("a star rates the photo, the current value clears it, and a rating filter drops it", async () => {
  const photos = [
    photoRecord(1, "/p/three.jpg", { rating: 3 }),
    photoRecord(2, "/p/five.jpg", { rating: 5 }),
    photoRecord(3, "/p/other.jpg", { rating: 5 }),
  ];
  await withCards(photos, async (app) => {
    const { page } = app;
    const star = (name, n) => card(page, name).locator(".card__star").nth(n - 1);
    await star("three.jpg", 3).click();
    await until(async () => (await starsOn(page, "three.jpg")) === 0);
    assert.deepEqual(app.named("set_rating").at(-1).args, { fileId: 1, rating: 0 });
    await star("three.jpg", 4).click();
    await until(async () => (await starsOn(page, "three.jpg")) === 4);
    // The star's click never reaches the card: no preview.
    await eventually(() => page.locator("#preview-overlay").evaluate((o) => o.hidden), true);

    await page.click("#btn-rating-filter");
    await page.locator("#rating-panel-items input").nth(5).check();
    await page.mouse.click(5, 700);
    await until(async () => (await shownNames(page)).length === 2);
    await star("five.jpg", 4).click();
    await until(async () => (await shownNames(page)).length === 1);
    await eventually(() => shownNames(page), ["other.jpg"]);
  });
});

test("the edit dialog saves the manual tags, a typed one too, and keeps the AI tags", async () => {
  const photos = [photoRecord(1, "/p/a.jpg", { tags: ["sea", "cat"] })];
  const stubs = {
    get_file_tags: { ok: [{ name: "sea", source: 0 }, { name: "cat", source: 1 }] },
    get_all_tags: { ok: ["sea", "cat", "dog"] },
  };
  await withCards(
    photos,
    async (app) => {
      const { page } = app;
      await card(page, "a.jpg").locator(".card__edit").click();
      await until(async () => !(await page.locator("#edit-overlay").evaluate((o) => o.hidden)));
      const chips = () => page.locator("#edit-chips .edit-chip").allTextContents();
      const suggestions = () => page.locator("#edit-suggest .edit-suggest__item").allTextContents();
      await eventually(() => chips(), ["sea×", "cat"]);
      await eventually(() => page.locator("#edit-chips .edit-chip--ai .edit-chip__del").count(), 0);
      await eventually(() => suggestions(), ["+ dog"]);
      await eventually(
        () => page.locator("#edit-input").evaluate((i) => i === document.activeElement),
        true,
      );

      await page.click("#edit-chips .edit-chip__del");
      await eventually(() => suggestions(), ["+ sea", "+ dog"]);
      await page.fill("#edit-input", "  hill ");
      await page.press("#edit-input", "Enter");
      await eventually(() => page.inputValue("#edit-input"), "");
      // A name typed without Enter is saved with the others.
      await page.fill("#edit-input", "typed ");
      await page.click("#edit-save");
      await until(async () => app.named("update_tags").length === 1);
      assert.deepEqual(app.named("update_tags")[0].args, { fileId: 1, tags: ["hill", "typed"] });
      await until(async () =>
        (await card(page, "a.jpg").locator(".card__desc").textContent()) === "hill, typed, cat",
      );
      await eventually(() => page.locator("#edit-overlay").evaluate((o) => o.hidden), true);

      // Escape in the input closes without saving and leaves everything else as it is.
      await card(page, "a.jpg").locator(".card__edit").click();
      await until(async () => !(await page.locator("#edit-overlay").evaluate((o) => o.hidden)));
      await page.press("#edit-input", "Escape");
      await eventually(() => page.locator("#edit-overlay").evaluate((o) => o.hidden), true);
      assert.equal(app.named("update_tags").length, 1);
    },
    stubs,
  );
});

test("side tools: the eraser drops a card from the rejects view, a colour toggle from a filtered grid", async () => {
  const photos = [
    photoRecord(1, "/p/marked.jpg", { colors: ["reject", "red"], tags: ["x"] }),
    photoRecord(2, "/p/marked2.jpg", { colors: ["reject"] }),
    photoRecord(3, "/p/red.jpg", { colors: ["red"] }),
  ];
  await withCards(photos, async (app) => {
    const { page } = app;
    await page.click("#btn-rejects-view");
    await until(async () => (await shownNames(page, "#reject-grid")).length === 2);
    await eventually(() => page.locator("#reject-status").textContent(), "2 photos");
    await page.click("#btn-panel-eraser");
    await card(page, "marked.jpg", "#reject-grid").click();
    await until(async () => (await shownNames(page, "#reject-grid")).length === 1);
    assert.deepEqual(app.named("clear_tags_from_files").at(-1).args, { fileIds: [1] });
    await eventually(() => page.locator("#reject-status").textContent(), "1 photos");
    await page.click("#btn-panel-eraser");

    // Photos view filtered on red: red.jpg loses red (answer false) and leaves the grid.
    await page.click("#btn-gallery-view");
    await page.click("#btn-color-filter");
    await page.locator("#color-filter-dots .color-dot").first().click();
    await page.mouse.click(5, 700);
    await until(async () => (await shownNames(page)).length === 2);
    await page.click("#btn-panel-colors");
    await page.locator('#side-panel .sidepanel__item:has-text("Red")').click();
    await card(page, "red.jpg").click();
    await until(async () => (await shownNames(page)).length === 1);
    assert.deepEqual(app.named("toggle_color_tag").at(-1).args, { fileIds: [3], color: "red" });
    await eventually(() => page.locator("#preview-overlay").evaluate((o) => o.hidden), true);
  });
});

test("the preview shows name, size and camera lines, and never a previous photo's image", async () => {
  const photos = [
    photoRecord(1, "/p/plain.jpg", { size: 2048 }),
    photoRecord(2, "/p/camera.jpg", { size: 3 * 1048576, lens: "EF 50mm", focal_length: 50.5 }),
    photoRecord(3, "/p/dashes.jpg", { size: 12, lens: "----", focal_length: 35 }),
  ];
  await withCards(photos, async (app) => {
    const { page } = app;
    // The full images: plain.jpg is held until released, the others answer at once.
    let releasePlain;
    const plainHeld = new Promise((resolve) => {
      releasePlain = resolve;
    });
    await page.route(/\/asset\?/, async (route) => {
      const url = new URL(route.request().url());
      if (url.searchParams.get("path") === "/p/plain.jpg") await plainHeld;
      const reply = { status: 200, contentType: "image/bmp", body: bmpImage(3, 2) };
      await route.fulfill(reply).catch(() => {});
    });
    const meta = () => page.locator("#preview-meta > div").allTextContents();
    const open = async (name) => {
      await card(page, name).click();
      await until(async () => (await page.locator("#preview-name").textContent()) === name);
    };

    await open("plain.jpg");
    await eventually(() => page.locator("#preview-name").getAttribute("title"), "/p/plain.jpg");
    await eventually(() => meta(), ["plain.jpg · 2 KB"]);
    await page.click("#preview-close");
    await open("camera.jpg");
    releasePlain();
    await until(async () => (await meta()).length === 4);
    await eventually(
      () => meta(),
      ["camera.jpg · 3.0 MB", "Lens: EF 50mm", "Focal length: 50.5 mm", "Resolution: 3×2 px"],
    );
    assert.match(await page.locator("#preview-img").getAttribute("src"), /camera\.jpg/);
    await page.keyboard.press("Escape");
    await eventually(() => page.locator("#preview-overlay").evaluate((o) => o.hidden), true);

    await open("dashes.jpg");
    await until(async () => (await meta()).length === 3);
    await eventually(
      () => meta(),
      ["dashes.jpg · 12 B", "Focal length: 35 mm", "Resolution: 3×2 px"],
    );
  });
});

test("a photo that does not decode: the preview says so unless a thumbnail is shown", async () => {
  const photos = [photoRecord(1, "/p/broken.jpg"), photoRecord(2, "/p/thumbed.jpg")];
  const thumbnails = { "/p/thumbed.jpg": "/cache/thumbed.jpg" };
  await withCards(
    photos,
    async (app) => {
      const { page } = app;
      await page.route(/\/asset\?/, async (route) => {
        const url = new URL(route.request().url());
        const thumbnail = url.searchParams.get("path").startsWith("/cache/");
        const reply = thumbnail
          ? { status: 200, contentType: "image/bmp", body: bmpImage(3, 2) }
          : { status: 415, body: "not an image" };
        await route.fulfill(reply).catch(() => {});
      });
      const errorShown = () => page.locator("#preview-error").isVisible();
      const imageShown = () => page.locator("#preview-img").isVisible();

      await card(page, "broken.jpg").click();
      await until(errorShown, 10000, "the error line");
      await eventually(
        () => page.locator("#preview-error").textContent(),
        "Cannot preview this file",
      );
      await eventually(() => imageShown(), false);
      await page.click("#preview-close");

      const fullRefused = page.waitForResponse(
        (response) => new URL(response.url()).searchParams.get("path") === "/p/thumbed.jpg",
      );
      await card(page, "thumbed.jpg").click();
      await until(async () => /thumbed/.test(await page.locator("#preview-img").getAttribute("src")));
      // The full image's failure leaves the thumbnail on screen.
      await fullRefused;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      await eventually(() => imageShown(), true);
      await eventually(() => errorShown(), false);
      assert.deepEqual(app.errors, []);
    },
    { get_thumbnail: ({ path: photo }) => ({ ok: thumbnails[photo] ?? "" }) },
  );
});

test("the card menu stays inside the window and runs its two items", async () => {
  const photos = [photoRecord(1, "/p/a.jpg")];
  let wallpaper = { err: "SystemParametersInfoW failed (invalid image?)" };
  await withCards(
    photos,
    async (app) => {
      const { page } = app;
      await stubCommand(page, "set_wallpaper", () => wallpaper);
      await stubCommand(page, "reveal_in_folder", { ok: null });
      const box = await card(page, "a.jpg").boundingBox();
      await page.mouse.click(box.x + 20, box.y + 20, { button: "right" });
      await eventually(() => page.locator(".ctx-menu").count(), 1);
      await eventually(
        () => page.locator(".ctx-menu__item").allTextContents(),
        ["Show in file manager", "Set as wallpaper"],
      );
      await page.click(".ctx-menu__item >> nth=0");
      await eventually(() => page.locator(".ctx-menu").count(), 0);
      await until(async () => app.named("reveal_in_folder").length === 1);
      assert.deepEqual(app.named("reveal_in_folder")[0].args, { path: "/p/a.jpg" });

      // A right-click on the card near the bottom-right corner keeps the whole menu 8 px
      // inside the window.
      const viewport = page.viewportSize();
      const cornerClick = () =>
        card(page, "a.jpg").evaluate((c, v) => {
          const at = { bubbles: true, button: 2, clientX: v.width - 5, clientY: v.height - 5 };
          c.dispatchEvent(new MouseEvent("contextmenu", at));
        }, viewport);
      await cornerClick();
      // Layout box, not the painted one: the menu pops in with a scale animation.
      const menu = await page
        .locator(".ctx-menu")
        .evaluate((m) => ({
          right: m.offsetLeft + m.offsetWidth,
          bottom: m.offsetTop + m.offsetHeight,
        }));
      assert.deepEqual(menu, { right: viewport.width - 8, bottom: viewport.height - 8 });
      await page.click(".ctx-menu__item >> nth=1");
      await until(async () => app.alerts.includes("SystemParametersInfoW failed (invalid image?)"));

      wallpaper = { ok: null };
      await cornerClick();
      await page.click(".ctx-menu__item >> nth=1");
      const toasts = () => page.locator(".toast").allTextContents();
      await until(async () => (await toasts()).includes("Wallpaper set"));
      // Any click elsewhere closes an open menu.
      await cornerClick();
      await eventually(() => page.locator(".ctx-menu").count(), 1);
      await page.mouse.click(300, 300);
      await eventually(() => page.locator(".ctx-menu").count(), 0);
    },
  );
});
