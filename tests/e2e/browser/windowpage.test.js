// The page's part in the window around it: the maximise button's icon, refused file drops, the
// card menu's system actions and the GPU renderer line.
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

async function withApp(body, beforeLoad, beforeShell) {
  const app = await openApp(shared.browser, dev.server, {
    beforeShell,
    beforeLoad: async (page) => {
      await stubCommand(page, "get_photos", { ok: [photoRecord(1, "/p/a.jpg")] });
      await stubCommand(page, "get_thumbnail", { ok: "" });
      if (beforeLoad) await beforeLoad(page);
    },
  });
  try {
    await started(app);
    await body(app);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
}

// The browser tab is never maximised; run before the shell script, this makes the shell's
// answer window.vornTestMaximized by catching the shell as it is installed.
function controlMaximized() {
  const define = Object.defineProperty;
  Object.defineProperty = function defineCatchingShell(target, key, descriptor) {
    if (target !== window || key !== "__VORN_SHELL__") return define(target, key, descriptor);
    Object.defineProperty = define;
    const shell = descriptor.value;
    const isMaximized = async () => window.vornTestMaximized === true;
    const win = Object.freeze({ ...shell.window, isMaximized });
    const value = Object.freeze({ ...shell, window: win });
    return define(target, key, { ...descriptor, value });
  };
}

test("the maximise button shows the icon and label of the window's state", async () => {
  await withApp(async ({ page }) => {
    const button = () =>
      page.locator("#btn-win-max").evaluate((b) => ({
        max: b.querySelector(".titlebar__max-icon").hasAttribute("hidden"),
        restore: b.querySelector(".titlebar__restore-icon").hasAttribute("hidden"),
        title: b.title,
        shown: [...b.querySelectorAll("svg")].filter((svg) => svg.getBoundingClientRect().width)
          .length,
      }));
    const size = page.viewportSize();
    for (const [maximized, width] of [
      [true, size.width - 10],
      [false, size.width],
    ]) {
      await page.evaluate((value) => {
        window.vornTestMaximized = value;
      }, maximized);
      await page.setViewportSize({ width, height: size.height });
      const label = maximized ? "Restore" : "Maximize";
      await until(async () => (await button()).title === label, 5000, label);
      assert.deepEqual(await button(), {
        max: maximized,
        restore: !maximized,
        title: label,
        shown: 1,
      });
    }
  }, undefined, controlMaximized);
});

// The title bar asks the window's state as the page starts, before the stored language is read:
// the language's answer is held until that question has been answered in the default language.
const MAX_TOOLTIPS = [
  { lang: "en-US", maximized: false, label: "Maximize" },
  { lang: "en-US", maximized: true, label: "Restore" },
  { lang: "zh-CN", maximized: false, label: "最大化" },
  { lang: "zh-CN", maximized: true, label: "还原" },
];

for (const { lang, maximized, label } of MAX_TOOLTIPS) {
  const state = maximized ? "maximised" : "not maximised";
  test(`the maximise button's tooltip is in the stored language at start: ${lang}, ${state}`, async () => {
    let releaseLanguage;
    const languageHeld = new Promise((resolve) => {
      releaseLanguage = resolve;
    });
    const app = await openApp(shared.browser, dev.server, {
      beforeShell: controlMaximized,
      beforeLoad: async (page) => {
        await page.addInitScript((value) => {
          window.vornTestMaximized = value;
        }, maximized);
        await page.route(/\/ipc\/get_setting$/, async (route) => {
          if (JSON.parse(route.request().postData() || "{}").key !== "language") {
            return route.continue();
          }
          await languageHeld;
          const body = JSON.stringify({ ok: lang });
          return route
            .fulfill({ status: 200, contentType: "application/json", body })
            .catch(() => {});
        });
      },
    });
    try {
      const { page } = app;
      const tooltip = () =>
        page.locator("#btn-win-max").evaluate((b) => [b.title, b.getAttribute("aria-label")]);
      const early = maximized ? "Restore" : "Maximize";
      await until(async () => (await tooltip())[0] === early, 5000, "the first state question");
      releaseLanguage();
      await started(app);
      await eventually(tooltip, [label, label], "the tooltip");
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
}

test("a file dragged over or dropped on the page is refused", async () => {
  await withApp(async ({ page }) => {
    const outcome = await page.evaluate(() =>
      ["dragover", "drop"].map((type) => {
        const event = new DragEvent(type, {
          bubbles: true,
          cancelable: true,
          dataTransfer: new DataTransfer(),
        });
        document.querySelector("#photo-grid").dispatchEvent(event);
        return [type, event.defaultPrevented];
      }),
    );
    assert.deepEqual(outcome, [
      ["dragover", true],
      ["drop", true],
    ]);
  });
});

test("the card menu names the file manager and shows a failed action's error", async () => {
  await withApp(
    async (app) => {
      const { page } = app;
      const card = page.locator("#photo-grid .card").first();
      await until(async () => (await card.count()) === 1);
      const box = await card.boundingBox();
      for (const [item, error] of [
        [0, "no file manager could be started"],
        [1, "the desktop refused the wallpaper"],
      ]) {
        await page.mouse.click(box.x + 20, box.y + 20, { button: "right" });
        assert.deepEqual(await page.locator(".ctx-menu__item").allTextContents(), [
          "Show in file manager",
          "Set as wallpaper",
        ]);
        await page.click(`.ctx-menu__item >> nth=${item}`);
        await until(() => app.alerts.includes(error), 5000, error);
      }
      assert.deepEqual(await page.locator(".toast").allTextContents(), []);
    },
    async (page) => {
      await stubCommand(page, "reveal_in_folder", { err: "no file manager could be started" });
      await stubCommand(page, "set_wallpaper", { err: "the desktop refused the wallpaper" });
    },
  );
});

// Whether the webview offers the debug extension that names the real device. Without it only
// the plain renderer name is left, which is the engine's fixed "WebKit WebGL": unknown.
for (const offered of [true, false]) {
  test(`the GPU line names the renderer, debug extension ${offered ? "offered" : "refused"}`, async () => {
    await withApp(
      async (app) => {
        const { page } = app;
        const named = await page.evaluate(() => {
          const gl = document.createElement("canvas").getContext("webgl");
          const info = gl.getExtension("WEBGL_debug_renderer_info");
          return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
        });
        assert.ok(named);
        assert.equal(named === "WebKit WebGL", !offered, named);
        const expected = offered ? named : "unknown";
        await until(() => app.named("report_renderer").length > 0, 5000, "the report");
        assert.deepEqual(app.named("report_renderer")[0].args, { renderer: expected });
        await page.click("#nav-settings");
        const line = await page.locator("#gpu-status").textContent();
        const shown = offered ? `GPU renderer: ${named}` : "GPU renderer: unable to detect";
        assert.ok(line.startsWith(shown), line);
      },
      async (page) => {
        if (offered) return;
        await page.addInitScript(() => {
          const native = WebGLRenderingContext.prototype.getExtension;
          WebGLRenderingContext.prototype.getExtension = function getExtension(name) {
            return name === "WEBGL_debug_renderer_info" ? null : native.call(this, name);
          };
        });
      },
    );
  });
}
