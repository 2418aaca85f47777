// The icon bar's side panel: opening, switching and closing its modes, the eraser, the folder
// tree with its scope, and the width divider.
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

const PHOTOS = [
  photoRecord(1, "/p/2023/a.jpg"),
  photoRecord(2, "/p/2023-old/b.jpg"),
  photoRecord(3, "/p/2023/trip/day1/c.jpg"),
];
const node = (name, path, count, children = []) => ({ name, path, root_id: 1, count, children });
// Three levels below the root.
const TREE = [
  node("p", "/p", 3, [
    node("2023", "/p/2023", 2, [
      node("trip", "/p/2023/trip", 1, [node("day1", "/p/2023/trip/day1", 1)]),
    ]),
    node("2023-old", "/p/2023-old", 1),
  ]),
];

async function withApp(body) {
  const app = await openApp(shared.browser, dev.server, {
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: PHOTOS });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      await stubCommand(page, "get_folder_tree", { ok: TREE });
      await stubCommand(page, "get_all_tags", { ok: ["cat", "sea"] });
    },
  });
  try {
    await started(app);
    await body(app);
  } finally {
    await app.close();
  }
}

const hasClass = (page, selector, name) =>
  page.locator(selector).evaluate((e, c) => e.classList.contains(c), name);
const panelOpen = (page) => hasClass(page, "#side-panel", "sidepanel--open");
const shownNames = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#photo-grid .card__meta-name")].map((n) => n.textContent),
  );

test("panel buttons open, switch and close the panel; the eraser closes it", async () => {
  await withApp(async ({ page }) => {
    await page.click("#btn-panel-tree");
    await eventually(() => panelOpen(page), true);
    await eventually(() => hasClass(page, "#panel-resizer", "panel-resizer--on"), true);
    await page.click("#btn-panel-tag");
    await until(async () => (await page.locator("#side-panel .sidepanel__item").count()) === 2);
    await eventually(() => hasClass(page, "#btn-panel-tree", "iconbar__btn--active"), false);
    await page.click('#side-panel >> text="sea"');
    await until(() => hasClass(page, '#side-panel >> text="sea"', "sidepanel__item--active"));

    await page.click("#btn-panel-colors");
    await page.click('#side-panel >> text="Blue"');
    await page.click("#btn-panel-eraser");
    await eventually(() => panelOpen(page), false);
    await eventually(() => hasClass(page, "#panel-resizer", "panel-resizer--on"), false);
    await eventually(() => hasClass(page, "#btn-panel-eraser", "iconbar__btn--active"), true);
    // Colours again: the eraser ends and the chosen colour is still marked.
    await page.click("#btn-panel-colors");
    await eventually(() => hasClass(page, "#btn-panel-eraser", "iconbar__btn--active"), false);
    const marked = await page.locator("#side-panel .sidepanel__item--active").textContent();
    assert.equal(marked, "Blue");
    await page.click("#btn-panel-colors");
    await eventually(() => panelOpen(page), false);
  });
});

test("a panel answer that comes after the mode changed draws nothing", async () => {
  await withApp(async (app) => {
    const { page } = app;
    let answerTree;
    const treeHeld = new Promise((resolve) => {
      answerTree = resolve;
    });
    await stubCommand(page, "get_folder_tree", () => treeHeld);
    await page.click("#btn-panel-tree");
    await until(() => app.named("get_folder_tree").length === 1);
    await page.click("#btn-panel-tag");
    await until(async () => (await page.locator("#side-panel .sidepanel__item").count()) === 2);
    answerTree({ ok: TREE });
    await until(() => app.named("get_folder_tree").every((call) => call.done));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    const items = await page.locator("#side-panel .sidepanel__item").allTextContents();
    assert.deepEqual(items, ["cat", "sea"]);
    await eventually(() => page.locator("#side-panel .sidepanel__row").count(), 0);
  });
});

test("the folder tree scopes the photos at folder boundaries and folds whole levels", async () => {
  await withApp(async (app) => {
    const { page } = app;
    await until(async () => (await shownNames(page)).length === 3, 10000, "library");
    await page.click("#btn-panel-tree");
    await until(async () => (await page.locator("#side-panel .sidepanel__row").count()) > 0);
    const item = (path) => page.locator(`.sidepanel__item[title="${path}"]`);
    const tri = (path) => item(path).locator("xpath=..").locator(".sidepanel__tri");
    const visible = (path) => item(path).isVisible();

    await tri("/p").click();
    await tri("/p/2023").click();
    await eventually(() => visible("/p/2023/trip"), true);
    await tri("/p").click();
    await eventually(() => visible("/p/2023"), false);
    await eventually(() => visible("/p/2023/trip"), false);
    await tri("/p").click();
    await eventually(() => visible("/p/2023/trip"), true);

    await page.click('.sidepanel__item[title="/p/2023"]');
    await until(async () => (await shownNames(page)).length === 2, 10000, "scoped photos");
    await eventually(() => shownNames(page), ["a.jpg", "c.jpg"]);
    await eventually(() => hasClass(page, "#btn-panel-tree", "iconbar__btn--scoped"), true);
    assert.deepEqual(app.named("get_photos").at(-1).args, { folderId: 1 });
    // The scope survives closing the panel; the tree is asked for once.
    await page.click("#btn-panel-tree");
    await eventually(() => hasClass(page, "#btn-panel-tree", "iconbar__btn--scoped"), true);
    await page.click("#btn-panel-tree");
    await page.click('#side-panel >> text="All"');
    await until(async () => (await shownNames(page)).length === 3, 10000, "all photos");
    await eventually(() => hasClass(page, "#btn-panel-tree", "iconbar__btn--scoped"), false);
    assert.equal(app.named("get_folder_tree").length, 1);
  });
});

test("the divider resizes the open panel between 120 and 560 px and keeps the width", async () => {
  await withApp(async ({ page }) => {
    await page.click("#btn-panel-tree");
    const width = () =>
      page.locator("#side-panel").evaluate((e) => e.getBoundingClientRect().width);
    await until(async () => (await width()) === 190, 10000, "default width");
    const drag = async (dx) => {
      const box = await page.locator("#panel-resizer").boundingBox();
      await page.mouse.move(box.x + 2, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + 2 + dx, box.y + 100, { steps: 4 });
      await page.mouse.up();
    };
    await drag(1000);
    await until(async () => (await width()) === 560, 10000, "maximum");
    await drag(-1000);
    await until(async () => (await width()) === 120, 10000, "minimum");
    await drag(80);
    await until(async () => (await width()) === 200, 10000, "dragged");
    await eventually(() => page.evaluate(() => localStorage.getItem("vorn-sidepanel-w")), "200");
    await page.reload();
    await until(async () => (await page.title()) === "VORN - AI Local Photo Manager");
    await page.click("#btn-panel-tree");
    await until(async () => (await width()) === 200, 10000, "width after reload");
  });
});
