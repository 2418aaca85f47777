// The settings view: its defaults, the command behind each control, the model status line, the
// log panel's polling, theme and effects, and the confirm dialog.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  openApp,
  openPaused,
  sharedBrowser,
  started,
  stubCommand,
  until,
  withDevserver,
  eventually,
} from "./harness.js";

const shared = sharedBrowser();

async function withApp(options, body) {
  await withDevserver({}, async (server) => {
    const app = await (options.paused ? openPaused : openApp)(shared.browser, server, options);
    try {
      await started(app);
      await body(app, server);
    } finally {
      await app.close();
    }
  });
}

const isActive = (page, selector) =>
  page.locator(selector).evaluate((e) => e.classList.contains("btn--active"));
const text = (page, selector) => page.locator(selector).textContent();
const reads = (app, key) =>
  app.calls.filter((c) => c.cmd === "get_setting" && c.args.key === key).length;

async function openSettings(app) {
  await app.page.click("#nav-settings");
  await until(
    async () => (await app.page.locator("#view-settings").getAttribute("class")) === "view",
  );
}

test("first visit with nothing stored shows the defaults and reads each setting once", async () => {
  await withApp({}, async (app) => {
    const { page } = app;
    await openSettings(app);
    await until(
      async () => isActive(page, '#ai-provider-options [data-provider="auto"]'),
      10000,
      "provider mark",
    );
    await eventually(() => text(page, "#toggle-hw-decode"), "Off");
    await eventually(() => text(page, "#toggle-debug"), "Off");
    await eventually(() => page.locator("#debug-log").isHidden(), true);
    await eventually(() => page.locator("#hw-decode-hint").isHidden(), true);
    await eventually(() => page.locator("#btn-restart").isDisabled(), true);
    await eventually(() => isActive(page, '#theme-options [data-theme="dark"]'), true);
    await eventually(() => isActive(page, '#lang-options [data-lang="en-US"]'), true);
    for (const fx of ["anim", "shadow", "glass"]) {
      await eventually(() => text(page, `#fx-${fx}-state`), "On");
      await eventually(() => isActive(page, `#toggle-fx-${fx}`), true);
    }
    await eventually(
      () => page.evaluate(() => [...document.body.classList].filter((c) => c.startsWith("fx-"))),
      ["fx-glass"],
    );
    // The headless browser renders WebGL in software, which the line names.
    assert.match(
      await text(page, "#gpu-status"),
      /^GPU renderer: .*SwiftShader.* \(software rendering/,
    );

    await page.click("#nav-photos");
    await openSettings(app);
    await until(() => app.named("get_ai_status").length === 2, 10000, "second status read");
    assert.equal(reads(app, "hw_decode"), 1);
    assert.equal(reads(app, "ai_provider"), 1);
  });
});

// What WebGL names (the debug extension's renderer, none when the extension is missing, and
// the plain renderer) -> the settings line and what the backend is told.
const RENDERERS = [
  {
    name: "WebKit's fixed name off a Mac",
    unmasked: "Apple GPU",
    line: "GPU renderer: unable to detect",
    reported: "unknown",
  },
  {
    name: "no debug extension, WebKit's plain name",
    unmasked: null,
    plain: "WebKit WebGL",
    line: "GPU renderer: unable to detect",
    reported: "unknown",
  },
  {
    name: "a device's own name",
    unmasked: "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
    line: "GPU renderer: Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
    reported: "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
  },
];

test("the GPU line shows the machine's renderer, or that it is unknown", async () => {
  for (const { name, unmasked, plain = "", line, reported } of RENDERERS) {
    const beforeLoad = (page) =>
      page.addInitScript(
        ([unmasked, plain]) => {
          const proto = WebGLRenderingContext.prototype;
          const { getExtension, getParameter } = proto;
          proto.getExtension = function (extension) {
            if (extension === "WEBGL_debug_renderer_info" && unmasked === null) return null;
            return getExtension.call(this, extension);
          };
          proto.getParameter = function (parameter) {
            if (parameter === 0x9246 && unmasked !== null) return unmasked; // UNMASKED_RENDERER
            if (parameter === 0x1f01) return plain; // RENDERER
            return getParameter.call(this, parameter);
          };
        },
        [unmasked, plain],
      );
    await withApp({ beforeLoad }, async (app) => {
      await until(() => app.named("report_renderer").length >= 1, 10000, name);
      assert.deepEqual(app.named("report_renderer")[0].args, { renderer: reported }, name);
      await openSettings(app);
      await eventually(() => text(app.page, "#gpu-status"), line, name);
    });
  }
});

test("hardware decoding stores each change and keeps the restart offer after switching back", async () => {
  await withApp(
    { beforeLoad: (page) => stubCommand(page, "restart_app", { ok: null }) },
    async (app, server) => {
      const { page } = app;
      await openSettings(app);
      await until(async () => (await text(page, "#toggle-hw-decode")) === "Off");
      await page.click("#toggle-hw-decode");
      await until(async () => (await text(page, "#toggle-hw-decode")) === "On");
      await eventually(() => page.locator("#hw-decode-hint").isVisible(), true);
      await page.click("#toggle-hw-decode");
      await until(async () => (await text(page, "#toggle-hw-decode")) === "Off");
      await eventually(() => page.locator("#hw-decode-hint").isVisible(), true);
      assert.deepEqual(
        app.named("set_setting").map((c) => c.args),
        [
          { key: "hw_decode", value: "1" },
          { key: "hw_decode", value: "0" },
        ],
      );
      await eventually(() => server.call("get_setting", { key: "hw_decode" }), { ok: "0" });
      await page.click("#btn-restart");
      await until(() => app.named("restart_app").length === 1, 10000, "restart_app");
    },
  );
});

test("a failed switch shows the error text in the message box and keeps the view", async () => {
  const options = {
    beforeLoad: async (page) => {
      await stubCommand(page, "set_setting", { err: "database error: disk full" });
      await stubCommand(page, "set_ai_provider", { err: "AI error: no such provider" });
      await stubCommand(page, "set_debug_mode", { err: "not implemented yet" });
      await stubCommand(page, "clear_cache", { err: "io error: busy" });
    },
  };
  await withApp(options, async (app) => {
    const { page } = app;
    await openSettings(app);
    await until(async () => isActive(page, '#ai-provider-options [data-provider="auto"]'));
    await page.click("#toggle-hw-decode");
    await page.click('#ai-provider-options [data-provider="cpu"]');
    await page.click("#toggle-debug");
    await page.click("#btn-clear-cache");
    await until(() => app.alerts.length === 4, 10000, "four alerts");
    assert.deepEqual(app.alerts.sort(), [
      "AI error: no such provider",
      "database error: disk full",
      "io error: busy",
      "not implemented yet",
    ]);
    await eventually(() => text(page, "#toggle-hw-decode"), "Off");
    await eventually(() => text(page, "#toggle-debug"), "Off");
    await eventually(() => isActive(page, '#ai-provider-options [data-provider="auto"]'), true);
    await eventually(() => page.locator("#cache-hint").isHidden(), true);
    await eventually(() => page.locator("#hw-decode-hint").isHidden(), true);
    assert.deepEqual(app.errors, []);
  });
});

test("the engine buttons send only a change and then refresh the model line", async () => {
  await withApp(
    { beforeLoad: (page) => stubCommand(page, "set_ai_provider", { ok: null }) },
    async (app) => {
      const { page } = app;
      await openSettings(app);
      await until(async () => isActive(page, '#ai-provider-options [data-provider="auto"]'));
      await page.click('#ai-provider-options [data-provider="auto"]');
      await page.click('#ai-provider-options [data-provider="cpu"]');
      await until(async () => isActive(page, '#ai-provider-options [data-provider="cpu"]'));
      await page.click('#ai-provider-options [data-provider="cpu"]');
      await until(() => app.named("get_ai_status").length === 2, 10000, "status refresh");
      assert.deepEqual(
        app.named("set_ai_provider").map((c) => c.args),
        [{ provider: "cpu" }],
      );
      await eventually(() => page.locator("#ai-provider-options .btn--active").count(), 1);
    },
  );
});

test("clearing the cache shows its hint for 3 seconds", async () => {
  await withApp({ paused: true }, async (app) => {
    const { page } = app;
    await openSettings(app);
    await page.click("#btn-clear-cache");
    await until(async () => page.locator("#cache-hint").isVisible(), 10000, "hint");
    await eventually(() => text(page, "#cache-hint"), "Cache cleared");
    await page.clock.runFor(2999);
    await eventually(() => page.locator("#cache-hint").isVisible(), true);
    await page.clock.runFor(1);
    await eventually(() => page.locator("#cache-hint").isHidden(), true);
    assert.equal(app.named("clear_cache").length, 1);
  });
});

// get_ai_status answer -> model line.
const MODEL_LINES = [
  ["locked:cuda", "Ready (CUDA)"],
  ["locked:directml", "Ready (DIRECTML)"],
  ["locked:", "Ready"],
  ["degraded: models missing", "Model error (AI unavailable) — models missing"],
  ["unknown", "unknown"],
];

test("the model line renders each engine status", async () => {
  let status = "";
  await withApp(
    { beforeLoad: (page) => stubCommand(page, "get_ai_status", () => ({ ok: status })) },
    async (app) => {
      for (const [answer, line] of MODEL_LINES) {
        status = answer;
        await openSettings(app);
        await until(async () => (await text(app.page, "#model-status")) === line, 3000, line);
        await app.page.click("#nav-photos");
      }
    },
  );
});

test("AI queue and download events rewrite the model line and the AI badge", async () => {
  await withApp(
    { beforeLoad: (page) => stubCommand(page, "get_ai_status", { ok: "locked:cuda" }) },
    async (app) => {
      const { page } = app;
      await openSettings(app);
      await until(async () => (await text(page, "#model-status")) === "Ready (CUDA)");

      app.emit("ai-queue-status", { done: 3, remaining: 7, tagging: false });
      await until(
        async () => (await text(page, "#model-status")) === "Ready (CUDA) · Processing 3/7",
      );
      await eventually(() => page.locator("#tagging-badge").isVisible(), true);
      await eventually(() => text(page, "#tagging-title"), "Indexing");
      await eventually(() => text(page, "#tagging-count"), "7 left");
      await eventually(() => page.locator("#tagging-fill").evaluate((e) => e.style.width), "30%");

      app.emit("ai-queue-status", { done: 0, remaining: 5, tagging: true });
      await until(async () => (await text(page, "#tagging-title")) === "Tagging in progress");
      await eventually(() => page.locator("#tagging-fill").evaluate((e) => e.style.width), "0%");

      app.emit("ai-queue-status", { done: 10, remaining: 0 });
      await until(async () => (await text(page, "#model-status")) === "Ready (CUDA)");
      await eventually(() => page.locator("#tagging-badge").isHidden(), true);

      app.emit("model-download", {
        status: "downloading",
        file_name: "vision_model_int8.onnx",
        progress: 0.456,
      });
      await until(
        async () =>
          (await text(page, "#model-status")) === "Downloading models vision_model_int8.onnx 46%",
      );
      app.emit("model-download", { status: "downloading" });
      await until(async () => (await text(page, "#model-status")) === "Downloading models");
      app.emit("model-download", {
        status: "error",
        message: "download error: all mirrors failed",
      });
      await until(
        async () => (await text(page, "#model-status")) === "download error: all mirrors failed",
      );
      app.emit("model-download", { status: "locked" });
      await until(async () => (await text(page, "#model-status")) === "Ready");
      assert.deepEqual(app.errors, []);
    },
  );
});

test("the log panel polls every second only while debug mode is on, in any view", async () => {
  await withApp({ paused: true }, async (app, server) => {
    const { page } = app;
    const polls = () => app.named("get_logs").length;
    await openSettings(app);
    await page.clock.runFor(5000);
    assert.equal(polls(), 0);

    await page.click("#toggle-debug");
    await until(async () => page.locator("#debug-log").isVisible(), 10000, "log panel");
    assert.deepEqual(app.named("set_debug_mode")[0].args, { enabled: true });
    await eventually(() => server.call("get_setting", { key: "debug" }), { ok: "1" });
    await until(() => polls() === 1, 10000, "first poll");
    assert.deepEqual(app.named("get_logs")[0].args, { limit: 300 });
    // The backend's lines, newest first, one a line.
    await until(async () => (await text(page, "#debug-log")) !== "", 10000, "log text");
    const shown = (await text(page, "#debug-log")).split("\n");
    const logged = (await server.call("get_logs", { limit: 300 })).ok;
    const start = logged.indexOf(shown[0]);
    assert.ok(start >= 0, shown[0]);
    assert.deepEqual(shown, logged.slice(start, start + shown.length));

    await page.click("#nav-photos");
    await page.clock.runFor(3000);
    await until(() => polls() === 4, 10000, "polls while another view is shown");

    await openSettings(app);
    await page.click("#toggle-debug");
    await until(async () => page.locator("#debug-log").isHidden(), 10000, "panel hidden");
    const stopped = polls();
    await page.clock.runFor(5000);
    assert.equal(polls(), stopped);
    await eventually(() => text(page, "#toggle-debug"), "Off");
  });
});

test("theme and effects switch the page at once and survive a reload", async () => {
  await withApp({}, async (app) => {
    const { page } = app;
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await eventually(() => background(), "rgb(28, 28, 30)");
    // Dark is also what a root without the attribute shows.
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    await eventually(() => background(), "rgb(28, 28, 30)");
    await openSettings(app);
    await page.click('#theme-options [data-theme="light"]');
    await eventually(() => page.getAttribute("html", "data-theme"), "light");
    await eventually(() => background(), "rgb(245, 245, 247)");
    await eventually(() => isActive(page, '#theme-options [data-theme="light"]'), true);
    for (const fx of ["anim", "shadow", "glass"]) await page.click(`#toggle-fx-${fx}`);
    await eventually(() => text(page, "#fx-glass-state"), "Off");

    await page.reload();
    await until(async () => (await page.getAttribute("html", "data-theme")) === "light");
    await until(async () =>
      page.evaluate(
        () =>
          document.body.classList.contains("fx-anim-off") &&
          document.body.classList.contains("fx-shadow-off"),
      ),
    );
    const look = await page.evaluate(() => ({
      glass: document.body.classList.contains("fx-glass"),
      sidebarTransition: getComputedStyle(document.getElementById("sidebar")).transitionDuration,
      bubbleShadow: getComputedStyle(document.querySelector(".searchbar__bubble")).boxShadow,
      stored: [
        localStorage.getItem("vorn-theme"),
        localStorage.getItem("vorn-fx-anim"),
        localStorage.getItem("vorn-fx-glass"),
      ],
    }));
    assert.deepEqual(look, {
      glass: false,
      sidebarTransition: "0s",
      bubbleShadow: "none",
      stored: ["light", "0", "0"],
    });

    await openSettings(app);
    await page.click("#toggle-fx-glass");
    const glass = await page.evaluate(
      () => getComputedStyle(document.querySelector(".searchbar__bubble")).backdropFilter,
    );
    assert.equal(glass, "blur(12px) saturate(1.5)");
  });
});

test("the confirm dialog runs its action only on OK, after it has closed", async () => {
  await withApp({}, async (app) => {
    const { page } = app;
    await page.click("#nav-tags");
    for (const dismiss of ["#confirm-cancel", "background"]) {
      await page.click("#btn-clear-tags");
      await eventually(() => page.locator("#confirm-overlay").isVisible(), true);
      assert.match(await text(page, "#confirm-text"), /^This will delete every tag definition/);
      if (dismiss === "background") await page.mouse.click(5, 400);
      else await page.click(dismiss);
      await eventually(() => page.locator("#confirm-overlay").isHidden(), true);
    }
    assert.equal(app.named("clear_all_tags").length, 0);

    await page.click("#btn-clear-tags");
    await page.click("#confirm-ok");
    await eventually(() => page.locator("#confirm-overlay").isHidden(), true);
    await until(() => app.named("clear_all_tags").length === 1, 10000, "clear_all_tags");
  });
});
