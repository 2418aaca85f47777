// Screenshots for a person to look at (written to build/e2e-shots/ or VORN_E2E_SHOTS): the main
// view in both themes and both languages, each checking that the page came up in the theme and
// language it was started with, and every view over a small real library.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  bmpImage,
  openApp,
  SHOTS_DIR,
  sharedBrowser,
  started,
  until,
  withDevserver,
  eventually,
} from "./harness.js";

const BACKGROUND = { dark: "rgb(28, 28, 30)", light: "rgb(245, 245, 247)" };

const shared = sharedBrowser();
mkdirSync(SHOTS_DIR, { recursive: true });

for (const theme of ["dark", "light"]) {
  for (const lang of ["en-US", "zh-CN"]) {
    test(`main view, ${theme} theme, ${lang}`, async () => {
      await withDevserver({}, async (server) => {
        await server.call("set_setting", { key: "language", value: lang });
        await server.call("set_setting", { key: "onboarding_done", value: "1" });
        const app = await openApp(shared.browser, server, {
          beforeLoad: (page) =>
            page.addInitScript((value) => localStorage.setItem("vorn-theme", value), theme),
        });
        try {
          const { page } = app;
          await started(app);
          await until(async () => (await page.getAttribute("html", "lang")) === lang);
          await eventually(() => page.getAttribute("html", "data-theme"), theme);
          await eventually(
            () => page.evaluate(() => getComputedStyle(document.body).backgroundColor),
            BACKGROUND[theme],
          );
          await page.screenshot({
            path: path.join(SHOTS_DIR, `main-${theme}-${lang}.png`),
            animations: "disabled", // entry animations are shown at their end
          });
        } finally {
          await app.close();
        }
      });
    });
  }
}

// A folder of coloured photos: two exact copies (a duplicate group), one white and one black
// (over- and underexposed), the rest mid-tone colours.
function screenshotLibrary(root) {
  const dir = path.join(root, "holiday");
  mkdirSync(dir);
  const colours = [
    [200, 80, 60], [60, 140, 200], [90, 170, 90], [210, 170, 60], [150, 90, 180],
    [70, 160, 160], [190, 110, 140], [120, 120, 70], [100, 130, 210], [170, 140, 110],
  ];
  colours.forEach((rgb, i) => writeFileSync(path.join(dir, `photo-${i}.bmp`), bmpImage(96, 64, rgb)));
  writeFileSync(path.join(dir, "copy-of-photo-0.bmp"), bmpImage(96, 64, colours[0]));
  writeFileSync(path.join(dir, "white.bmp"), bmpImage(96, 64, [255, 255, 255]));
  writeFileSync(path.join(dir, "black.bmp"), bmpImage(96, 64, [0, 0, 0]));
  return dir;
}

test("every view over a real library", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "vorn-shots-"));
  try {
    const folder = screenshotLibrary(root);
    await withDevserver({}, async (server) => {
      await server.call("set_setting", { key: "language", value: "en-US" });
      await server.call("set_setting", { key: "onboarding_done", value: "1" });
      assert.ok((await server.call("add_folder", { path: folder })).ok);
      const app = await openApp(shared.browser, server);
      try {
        const { page } = app;
        await started(app);
        const count = (selector) => page.locator(selector).count();
        const visible = (selector) => page.locator(selector).isVisible();
        // The test serves the page's events, so it passes on the end of the reject analysis
        // once the page's call for it is answered.
        const analysisDone = async () => {
          const call = () => app.named("compute_reject_metrics").find((c) => c.done);
          await until(call, 20000, "the reject analysis");
          await app.emit("reject-analysis-complete", {});
        };
        // Each view: the control that opens it, what the backend does meanwhile, and what
        // shows once its content is there.
        const views = [
          { name: "photos", control: "#btn-gallery-view", ready: () => count("#photo-grid .card"), expect: 13 },
          {
            name: "rejects",
            control: "#btn-rejects-view",
            then: analysisDone,
            ready: () => count("#reject-grid .card"),
            expect: 2,
          },
          { name: "duplicates", control: "#btn-dup-view", ready: () => count("#dup-grid .card--dup"), expect: 2 },
          { name: "folders", control: "#nav-folders", ready: () => count("#folder-list .folder-item"), expect: 1 },
          { name: "tags", control: "#nav-tags", ready: () => visible("#view-tags"), expect: true },
          { name: "settings", control: "#nav-settings", ready: () => visible("#view-settings"), expect: true },
        ];
        for (const { name, control, then, ready, expect } of views) {
          await page.click(control);
          if (then) await then();
          await until(async () => (await ready()) === expect, 20000, `the ${name} view`);
          await page.screenshot({
            path: path.join(SHOTS_DIR, `view-${name}.png`),
            animations: "disabled",
          });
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
