// What the selection bar's batch actions report and leave behind: the counts the backend
// answered for a partial delete or export, and Escape closing the bar's own dialogs before it
// ends multi-select.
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
  withDevserver,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();
mkdirSync(SHOTS_DIR, { recursive: true });

const hidden = (page, selector) => page.locator(selector).evaluate((e) => e.hidden);
const cardOf = (page, grid, name) =>
  page.locator(`${grid} .card`, { has: page.locator(`.card__meta-name[title$="/${name}"]`) });
const toasts = (page) => page.locator(".selection-toast").allTextContents();

test("a partial delete or export says how many were done and how many were not", async () => {
  // Three marked rejects. The backend deletes only the first photo of a delete and keeps the
  // other's row; an export copies one photo fewer than it was given.
  let library = ["a.jpg", "b.jpg", "c.jpg"].map((name, i) =>
    photoRecord(i + 1, `/lib/${name}`, { colors: ["reject"] }),
  );
  await withDevserver({ args: ["--dialog-answer", "/tmp/export-target"] }, async (server) => {
    await server.call("set_setting", { key: "onboarding_done", value: "1" });
    const app = await openApp(shared.browser, server, {
      beforeLoad: async (page) => {
        await stubCommand(page, "get_photos", () => ({ ok: library }));
        await stubCommand(page, "get_thumbnail", { ok: "" });
        await stubCommand(page, "compute_reject_metrics", { ok: null });
        await stubCommand(page, "export_files", ({ fileIds }) => ({ ok: fileIds.length - 1 }));
        await stubCommand(page, "delete_files", ({ fileIds }) => {
          library = library.filter((photo) => photo.id !== fileIds[0]);
          return { ok: 1 };
        });
      },
    });
    try {
      const { page } = app;
      await started(app);
      await page.click("#btn-rejects-view");
      await until(async () => (await page.locator("#reject-grid .card").count()) === 3);
      await page.click("#btn-select-mode-rejects");
      await cardOf(page, "#reject-grid", "a.jpg").click();
      await cardOf(page, "#reject-grid", "b.jpg").click();

      await page.click("#btn-selection-export");
      await until(async () =>
        (await toasts(page)).includes("1 photos exported, 1 could not be copied"),
      );

      await page.click("#btn-selection-delete");
      await page.click("#confirm-ok");
      const partial = "1 photos deleted, 1 could not be removed and are kept";
      await until(async () => (await toasts(page)).includes(partial));
      assert.deepEqual(app.named("delete_files")[0].args, { fileIds: [1, 2] });
      // The kept photo is still listed; only the deleted one left the grid.
      await until(async () => (await page.locator("#reject-grid .card").count()) === 2);
      assert.equal(await cardOf(page, "#reject-grid", "b.jpg").count(), 1);
      await page.screenshot({
        path: path.join(SHOTS_DIR, "delete-partial-toast.png"),
        animations: "disabled",
      });
      assert.deepEqual(app.alerts, []);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
});

// Each dialog the bar opens, the control that opens it and the one that carries it out.
const BAR_DIALOGS = [
  {
    name: "rate picker",
    open: "#btn-selection-rate",
    overlay: "#rate-overlay",
    confirm: ".rate-picker__star >> nth=2",
    cmd: "set_rating_files",
  },
  {
    name: "confirm dialog",
    open: "#btn-selection-clear-tags",
    overlay: "#confirm-overlay",
    confirm: "#confirm-ok",
    cmd: "clear_tags_from_files",
  },
];

for (const dialog of BAR_DIALOGS) {
  test(`Escape over the ${dialog.name} closes it first and keeps the selection`, async () => {
    const app = await openApp(shared.browser, dev.server, {
      beforeLoad: async (page) => {
        await stubCommand(page, "get_photos", {
          ok: [photoRecord(1, "/lib/a.jpg"), photoRecord(2, "/lib/b.jpg")],
        });
        await stubCommand(page, "get_thumbnail", { ok: "" });
        await stubCommand(page, dialog.cmd, { ok: null });
      },
    });
    try {
      const { page } = app;
      await started(app);
      await until(async () => (await page.locator("#photo-grid .card").count()) === 2);
      await page.click("#btn-select-mode");
      await cardOf(page, "#photo-grid", "a.jpg").click();
      await page.click(dialog.open);
      await until(async () => !(await hidden(page, dialog.overlay)), 5000, "the dialog");

      await page.keyboard.press("Escape");
      await until(() => hidden(page, dialog.overlay), 5000, "the dialog closed");
      assert.equal(await page.locator("#selection-count").textContent(), "1 selected");
      assert.equal(await hidden(page, "#selection-bar"), false);

      // Opened again, the dialog acts on the photo still selected.
      await page.click(dialog.open);
      await page.click(dialog.confirm);
      await until(() => app.named(dialog.cmd).some((call) => call.done), 5000, dialog.cmd);
      assert.deepEqual(
        app.named(dialog.cmd).map((call) => call.args.fileIds),
        [[1]],
      );
      await page.keyboard.press("Escape");
      await until(() => hidden(page, "#selection-bar"), 5000, "multi-select ended");
      assert.deepEqual(app.alerts, []);
    } finally {
      await app.close();
    }
  });
}
