// The quick-tag side panel follows every change of the library's tag names while it is open.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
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

const panelLines = (page) =>
  page.locator("#side-panel .sidepanel__item, #side-panel .sidepanel__empty").allTextContents();

async function selectFirstPhoto(page) {
  await page.click("#btn-select-mode");
  await page.locator("#photo-grid .card").first().click();
}

// Each change: the tag names before and after it, the backend command that makes it (answering
// `reply`), and what the user does in the page.
const CHANGES = [
  {
    name: "a tag saved in the edit dialog",
    before: [],
    after: ["beach"],
    cmd: "update_tags",
    reply: { ok: photoRecord(1, "/lib/a.jpg", { tags: ["beach"] }) },
    async act({ page }) {
      await page.locator("#photo-grid .card__edit").first().click();
      await until(async () => !(await page.locator("#edit-overlay").evaluate((o) => o.hidden)));
      await page.fill("#edit-input", "beach");
      await page.press("#edit-input", "Enter");
      await page.click("#edit-save");
    },
  },
  {
    name: "a tag added to the selection",
    before: ["dog", "sea"],
    after: ["sea", "dog"],
    cmd: "add_tags_to_files",
    reply: { ok: null },
    async act({ page }) {
      await selectFirstPhoto(page);
      await page.click("#btn-selection-tag");
      await page.click('#tagpick-list .tagpick-item:text("sea")');
    },
  },
  {
    name: "the selection's tags deleted",
    before: ["beach"],
    after: [],
    cmd: "clear_tags_from_files",
    reply: { ok: 1 },
    async act({ page }) {
      await selectFirstPhoto(page);
      await page.click("#btn-selection-clear-tags");
      await page.click("#confirm-ok");
    },
  },
  {
    name: "AI tagging finished",
    before: [],
    after: ["cat"],
    cmd: null,
    async act(app) {
      await app.emit("ai-queue-status", { done: 1, remaining: 0, tagging: true });
    },
  },
];

for (const change of CHANGES) {
  test(`the quick-tag panel follows ${change.name}`, async () => {
    let names = change.before;
    const changeNames = () => {
      names = change.after;
    };
    const app = await openApp(shared.browser, dev.server, {
      beforeLoad: async (page) => {
        await stubCommand(page, "get_photos", { ok: [photoRecord(1, "/lib/a.jpg")] });
        await stubCommand(page, "get_thumbnail", { ok: "" });
        await stubCommand(page, "get_file_tags", { ok: [] });
        await stubCommand(page, "get_all_tags", () => ({ ok: names }));
        if (change.cmd) {
          await stubCommand(page, change.cmd, () => {
            changeNames();
            return change.reply;
          });
        }
      },
    });
    try {
      const { page } = app;
      await started(app);
      await until(async () => (await page.locator("#photo-grid .card").count()) === 1);
      await page.click("#btn-panel-tag");
      const before = change.before.length > 0 ? change.before : ["No tags yet"];
      await until(async () => (await panelLines(page)).join() === before.join(), 5000, "before");

      if (!change.cmd) changeNames();
      await change.act(app);
      const after = change.after.length > 0 ? change.after : ["No tags yet"];
      await until(async () => (await panelLines(page)).join() === after.join(), 5000, "after");
      if (change.cmd === "update_tags") {
        await page.screenshot({
          path: path.join(SHOTS_DIR, "quick-tag-panel-follows.png"),
          animations: "disabled",
        });
      }
      assert.deepEqual(app.alerts, []);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
}
