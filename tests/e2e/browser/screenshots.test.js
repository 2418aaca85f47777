// Screenshots of the main view in both themes and both languages, for a person to look at
// (written to build/e2e-shots/ or VORN_E2E_SHOTS). Each also checks that the page came up in
// the theme and language it was started with.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { openApp, SHOTS_DIR, sharedBrowser, started, until, withDevserver } from "./harness.js";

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
          assert.equal(await page.getAttribute("html", "data-theme"), theme);
          assert.equal(
            await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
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
