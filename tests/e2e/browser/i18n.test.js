// Languages: translation with placeholders, the first fill from the stored setting, switching
// both ways from the settings view and keeping the choice across a reload.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  eventually,
  openApp,
  sharedBrowser,
  started,
  texts,
  until,
  withDevserver,
} from "./harness.js";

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
        const page = app.page;
        const dotTitles = (dots) =>
          page.locator(`${dots} .color-dot`).evaluateAll((all) => all.map((dot) => dot.title));
        // The colour dots, drawn by the script before the language was read, follow it too.
        const colourNames = Object.values(table.colors);
        await eventually(
          async () => ({
            label: await page.locator("#nav-folders .sidebar__label").textContent(),
            lang: await page.getAttribute("html", "lang"),
            title: await page.title(),
            placeholder: await page.getAttribute("#search-input", "placeholder"),
            tagsTitle: await page.getAttribute("#nav-tags", "title"),
            filterDots: await dotTitles("#color-filter-dots"),
            selectionDots: await dotTitles("#selection-color-dots"),
            status: await page.locator("#photo-status").textContent(),
          }),
          {
            label: table.nav.folders,
            lang,
            title: table.app.title,
            placeholder: table.search.name.placeholder,
            tagsTitle: table.nav.tags,
            filterDots: colourNames,
            selectionDots: colourNames,
            status: table.photos.status.count.replace("{count}", "0"),
          },
          "the texts of the stored language",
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
      const switched = async () => ({
        lang: await page.getAttribute("html", "lang"),
        title: await page.title(),
        settings: await page.locator("#nav-settings .sidebar__label").textContent(),
      });
      await eventually(
        async () => ({
          ...(await switched()),
          toggle: await page.locator("#sidebar-toggle").getAttribute("title"),
          animations: await page.locator("#fx-anim-state").textContent(),
          marked: await page
            .locator('#lang-options [data-lang="zh-CN"]')
            .evaluate((b) => b.classList.contains("btn--active")),
        }),
        {
          lang: "zh-CN",
          title: zh.app.title,
          settings: zh.nav.settings,
          toggle: zh.sidebar.collapse,
          animations: zh.settings.on,
          marked: true,
        },
        "the Chinese texts",
      );
      await until(
        async () => (await server.call("get_setting", { key: "language" })).ok === "zh-CN",
      );

      // The choice survives a reload.
      await page.reload();
      await eventually(
        switched,
        { lang: "zh-CN", title: zh.app.title, settings: zh.nav.settings },
        "the Chinese texts after a reload",
      );

      await page.click("#nav-settings");
      await page.click('#lang-options [data-lang="en-US"]');
      await eventually(
        switched,
        { lang: "en-US", title: en.app.title, settings: en.nav.settings },
        "the English texts",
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
