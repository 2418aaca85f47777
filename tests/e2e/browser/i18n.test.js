// Languages: translation with placeholders, the first fill from the stored setting, switching
// both ways from the settings view and keeping the choice across a reload.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openApp, sharedBrowser, started, texts, until, withDevserver } from "./harness.js";

const shared = sharedBrowser();
const withServer = (body) => withDevserver({}, body);

test("t() walks dotted keys, fills placeholders and answers unknown keys with the key", async () => {
  await withServer(async (server) => {
    const app = await openApp(shared.browser, server);
    try {
      await started(app);
      const results = await app.page.evaluate(async () => {
        const i18n = await import("/i18n.js");
        return [
          i18n.t("photos.status.partial", { shown: 100, total: 2000 }),
          i18n.t("photos.selectedCount"),
          i18n.t("photos.status"),
          i18n.t("photos.status.count.more"),
          i18n.t("no.such.key"),
          i18n.t("settings.aiProgress", { done: 3 }),
        ];
      });
      assert.deepEqual(results, [
        "100 / 2000 photos",
        "{count} selected",
        "photos.status",
        "photos.status.count.more",
        "no.such.key",
        "Processing 3/{remaining}",
      ]);
    } finally {
      await app.close();
    }
  });
});

// Stored language -> what the page shows and what stays stored.
const FIRST_FILL = [
  { stored: null, lang: "en-US" },
  { stored: "zh-CN", lang: "zh-CN" },
  { stored: "fr-FR", lang: "en-US" },
  { stored: "", lang: "en-US" },
];

for (const { stored, lang } of FIRST_FILL) {
  test(`stored language ${JSON.stringify(stored)} shows ${lang} and is left as it was`, async () => {
    await withServer(async (server) => {
      if (stored !== null) await server.call("set_setting", { key: "language", value: stored });
      const app = await openApp(shared.browser, server);
      try {
        await started(app);
        const table = await texts(app.page, lang);
        await until(
          async () =>
            (await app.page.locator("#nav-folders .sidebar__label").textContent()) ===
            table.nav.folders,
        );
        assert.equal(await app.page.getAttribute("html", "lang"), lang);
        assert.equal(await app.page.title(), table.app.title);
        assert.equal(
          await app.page.getAttribute("#search-input", "placeholder"),
          table.search.name.placeholder,
        );
        assert.equal(await app.page.getAttribute("#nav-tags", "title"), table.nav.tags);
        // The colour dots, drawn by the script before the language was read, follow it too.
        const colourNames = Object.values(table.colors);
        for (const dots of ["#color-filter-dots", "#selection-color-dots"]) {
          const titles = await app.page.locator(`${dots} .color-dot`).evaluateAll((all) =>
            all.map((dot) => dot.title),
          );
          assert.deepEqual(titles, colourNames, dots);
        }
        assert.equal(
          await app.page.locator("#photo-status").textContent(),
          table.photos.status.count.replace("{count}", "0"),
        );
        assert.deepEqual(app.named("set_setting"), []);
        assert.deepEqual(await server.call("get_setting", { key: "language" }), { ok: stored });
      } finally {
        await app.close();
      }
    });
  });
}

test("switches English -> Chinese -> English from the settings view and keeps the choice", async () => {
  await withServer(async (server) => {
    const app = await openApp(shared.browser, server);
    try {
      await started(app);
      const zh = await texts(app.page, "zh-CN");
      const en = await texts(app.page, "en-US");
      const page = app.page;
      await page.click("#nav-settings");
      await page.click('#lang-options [data-lang="zh-CN"]');
      await until(async () => (await page.getAttribute("html", "lang")) === "zh-CN");
      assert.equal(
        await page.locator("#nav-settings .sidebar__label").textContent(),
        zh.nav.settings,
      );
      assert.equal(
        await page.locator("#sidebar-toggle").getAttribute("title"),
        zh.sidebar.collapse,
      );
      assert.equal(await page.locator("#fx-anim-state").textContent(), zh.settings.on);
      assert.ok(
        await page
          .locator('#lang-options [data-lang="zh-CN"]')
          .evaluate((b) => b.classList.contains("btn--active")),
      );
      await until(
        async () => (await server.call("get_setting", { key: "language" })).ok === "zh-CN",
      );

      // The choice survives a reload.
      await page.reload();
      await until(async () => (await page.getAttribute("html", "lang")) === "zh-CN");
      assert.equal(await page.title(), zh.app.title);

      await page.click("#nav-settings");
      await page.click('#lang-options [data-lang="en-US"]');
      await until(async () => (await page.getAttribute("html", "lang")) === "en-US");
      assert.equal(
        await page.locator("#nav-settings .sidebar__label").textContent(),
        en.nav.settings,
      );
      await until(
        async () => (await server.call("get_setting", { key: "language" })).ok === "en-US",
      );
    } finally {
      await app.close();
    }
  });
});

test("choosing the current language stores nothing and calls no listener", async () => {
  await withServer(async (server) => {
    const app = await openApp(shared.browser, server);
    try {
      await started(app);
      const calls = await app.page.evaluate(async () => {
        const i18n = await import("/i18n.js");
        let heard = 0;
        i18n.onLanguageChange(() => {
          heard += 1;
        });
        await i18n.setLanguage("en-US");
        await i18n.setLanguage("de-DE");
        return heard;
      });
      assert.equal(calls, 0);
      assert.deepEqual(app.named("set_setting"), []);
    } finally {
      await app.close();
    }
  });
});
