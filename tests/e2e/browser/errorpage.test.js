// The error page: its one inline script runs under the pages' content security policy, picks
// the language from the stored setting, and Retry goes back to the main page of the same host.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  eventually,
  openApp,
  sharedBrowser,
  started,
  stubCommand,
  until,
  withDevserver,
} from "./harness.js";

const shared = sharedBrowser();

async function openErrorPage(server, options = {}) {
  const app = await openApp(shared.browser, server, options);
  const violations = [];
  app.page.on("console", (message) => {
    if (/^Refused to /.test(message.text())) violations.push(message.text());
  });
  await app.page.goto(`${server.origin}/error.html?token=${server.token}`);
  await until(() => app.named("get_setting").some((c) => c.done), 10000, "the language read");
  return { ...app, violations };
}

const shown = (page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    zh: !document.getElementById("zh").hidden,
    en: !document.getElementById("en").hidden,
    retry: document.getElementById("btn-retry").textContent,
  }));

// Stored language (or a failed read) -> the block shown.
const LANGUAGE_CASES = [
  { name: "nothing stored", stored: null, english: false },
  { name: "en-US", stored: "en-US", english: true },
  { name: "zh-CN", stored: "zh-CN", english: false },
  { name: "a failed read", fail: true, english: false },
];

test("the error page shows English only for a stored en-US, Chinese otherwise", async () => {
  for (const { name, stored, fail, english } of LANGUAGE_CASES) {
    await withDevserver({}, async (server) => {
      if (stored) await server.call("set_setting", { key: "language", value: stored });
      const options = fail
        ? { beforeLoad: (page) => stubCommand(page, "get_setting", { err: "database error" }) }
        : {};
      const app = await openErrorPage(server, options);
      try {
        await eventually(
          () => shown(app.page),
          { lang: english ? "en-US" : "zh-CN", zh: !english, en: english, retry: "重试 / Retry" },
          name,
        );
        assert.deepEqual(app.violations, [], name);
        assert.deepEqual(app.errors, [], name);
      } finally {
        await app.close();
      }
    });
  }
});

test("Retry loads the main page of the same host", async () => {
  await withDevserver({}, async (server) => {
    const app = await openErrorPage(server);
    try {
      await app.page.click("#btn-retry");
      await until(() => new URL(app.page.url()).pathname === "/index.html", 10000, "main page");
      assert.equal(new URL(app.page.url()).origin, server.origin);
      await started(app);
      await eventually(() => app.page.title(), "VORN - AI Local Photo Manager", "the page title");
    } finally {
      await app.close();
    }
  });
});
