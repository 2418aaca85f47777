// The page's frame: title-bar menus, the sidebar toggle, Escape's order of precedence, and how
// page errors and failed commands are reported.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  sharedBrowser,
  openApp,
  photoRecord,
  sharedDevserver,
  started,
  stubCommand,
  until,
  withDevserver,
  eventually,
} from "./harness.js";

const shared = sharedBrowser();
const dev = sharedDevserver();

async function withApp(options, body) {
  const app = await openApp(shared.browser, dev.server, options);
  try {
    await started(app);
    await body(app);
  } finally {
    await app.close();
  }
}

const MENU_PANELS = {
  "#btn-app-menu": "#app-menu-panel",
  "#btn-app-menu-view": "#app-menu-view-panel",
  "#btn-app-menu-help": "#app-menu-help-panel",
};

async function openPanels(page) {
  const open = [];
  for (const [button, panel] of Object.entries(MENU_PANELS)) {
    if (await page.locator(panel).isVisible()) open.push(button);
  }
  return open;
}

test("each menu button toggles its panel, closes the others and an outside click closes all", async () => {
  await withApp({}, async ({ page }) => {
    for (const button of Object.keys(MENU_PANELS)) {
      await page.click(button);
      await eventually(() => openPanels(page), [button]);
    }
    await page.click("#btn-app-menu-help");
    await eventually(() => openPanels(page), []);
    await page.click("#btn-app-menu");
    await page.click("#view-photos", { position: { x: 400, y: 300 } });
    await eventually(() => openPanels(page), []);
    // Escape closes whichever menu is open.
    for (const button of Object.keys(MENU_PANELS)) {
      await page.click(button);
      await eventually(() => openPanels(page), [button]);
      await page.keyboard.press("Escape");
      await eventually(() => openPanels(page), [], `Escape on ${button}`);
    }
  });
});

// What may lie over the top of the window, and how to show it: none of them may cover the
// window buttons, or the window could not be closed while it shows.
const OVER_THE_TITLE_BAR = [
  {
    what: "the preview",
    show: async ({ page }) => {
      await page.locator("#photo-grid .card").first().click();
      await until(() => page.locator("#preview-overlay").isVisible(), 10000, "the preview");
      await eventually(() => page.locator("#preview-close").isVisible(), true);
    },
  },
  {
    what: "the AI badge",
    show: async ({ page, emit }) => {
      emit("ai-queue-status", { done: 10, remaining: 310, tagging: false });
      await until(() => page.locator("#tagging-badge").isVisible(), 10000, "the AI badge");
    },
  },
  {
    what: "the exposure-analysis badge",
    show: async ({ page, emit }) => {
      emit("reject-analysis-progress", { done: 60, total: 320 });
      await until(() => page.locator("#reject-badge").isVisible(), 10000, "the reject badge");
    },
  },
];

for (const { what, show } of OVER_THE_TITLE_BAR) {
  test(`${what} leaves the title bar's window buttons within reach`, async () => {
    const beforeLoad = async (page) => {
      await stubCommand(page, "get_photos", { ok: [photoRecord(1, "/p/a.jpg")] });
      await stubCommand(page, "get_thumbnail", { ok: "" });
    };
    await withApp({ beforeLoad }, async (app) => {
      const buttons = ["btn-win-min", "btn-win-max", "btn-win-close"];
      // The button each one's centre reaches.
      const reached = () =>
        app.page.evaluate((ids) => {
          return ids.map((id) => {
            const box = document.getElementById(id).getBoundingClientRect();
            const hit = document.elementFromPoint(
              box.left + box.width / 2,
              box.top + box.height / 2,
            );
            return hit?.closest("button")?.id ?? null;
          });
        }, buttons);
      await show(app);
      await eventually(reached, buttons);
    });
  });
}

test("the View menu marks the shown view and switches views", async () => {
  await withApp({}, async (app) => {
    const { page } = app;
    const marked = () =>
      page.locator("#app-menu-view-panel .titlebar__menu-item--active").getAttribute("id");
    await page.click("#btn-app-menu-view");
    await eventually(() => marked(), "app-menu-view-gallery");
    await page.click("#app-menu-view-rejects");
    await eventually(() => openPanels(page), []);
    await eventually(() => page.locator("#view-rejects").getAttribute("class"), "view");
    await eventually(() => page.locator("#view-photos").getAttribute("class"), "view view--hidden");
    assert.ok(
      await page
        .locator("#btn-rejects-view")
        .evaluate((e) => e.classList.contains("iconbar__btn--scoped")),
    );
    await until(
      () => app.named("compute_reject_metrics").length === 1,
      10000,
      "reject analysis on entry",
    );

    await page.click("#btn-app-menu-view");
    await eventually(() => marked(), "app-menu-view-rejects");
    await page.click("#app-menu-view-dups");
    await eventually(() => page.locator("#view-duplicates").getAttribute("class"), "view");
    await page.click("#btn-app-menu-view");
    await eventually(() => marked(), "app-menu-view-dups");
    await page.click("#app-menu-view-gallery");
    await eventually(() => page.locator("#view-photos").getAttribute("class"), "view");

    // The settings view hides the icon bar, which only serves the photo grids.
    await page.click("#nav-settings");
    await eventually(
      () => page.locator("#iconbar").evaluate((e) => e.classList.contains("iconbar--hidden")),
      true,
    );
  });
});

test("a hidden view keeps its scroll position and the selection bars stay above every view", async () => {
  await withApp({ viewport: { width: 1000, height: 400 } }, async ({ page }) => {
    await page.click("#nav-settings");
    await page.locator("#view-settings").evaluate((v) => {
      v.scrollTop = 200;
    });
    await page.click("#nav-photos");
    const hidden = await page
      .locator("#view-settings")
      .evaluate((v) => [getComputedStyle(v).visibility, v.scrollTop]);
    assert.deepEqual(hidden, ["hidden", 200]);
    await page.click("#nav-settings");
    await eventually(() => page.locator("#view-settings").evaluate((v) => v.scrollTop), 200);

    await page.click("#nav-photos");
    await page.click("#btn-select-mode");
    // The bar slides in: the hit test is made on the bar as it stands once it is shown.
    const onTop = () =>
      page.evaluate(() => {
        const bar = document.getElementById("selection-bar").getBoundingClientRect();
        const hit = document.elementFromPoint(bar.left + bar.width / 2, bar.top + bar.height / 2);
        return hit?.closest("#selection-bar") != null;
      });
    await eventually(onTop, true, "the selection bar above the grid");
  });
});

test("Help opens the project page in the system browser", async () => {
  await withApp({}, async ({ page, context }) => {
    await context.route(/^https:\/\/vorn\.app\//, (route) =>
      route.fulfill({ status: 200, body: "" }),
    );
    await page.click("#btn-app-menu-help");
    const popup = context.waitForEvent("page");
    await page.click("#app-menu-help-website");
    assert.equal((await popup).url(), "https://vorn.app/");
    await eventually(() => openPanels(page), []);
  });
});

// With no browser to open a page, the person reads what could not be opened, in the page's
// language, and the browser's own words go to the log. For each way to open one: how, the kind
// of its log report, and the sentence in each language.
const DOWNLOAD_URL = "https://downloads.vorn.invalid/vorn-2.0.0.tar.gz";
const OPEN_FAILURES = [
  {
    what: "Help",
    open: async (page) => {
      await page.click("#btn-app-menu-help");
      await page.click("#app-menu-help-website");
    },
    kind: "menu",
    texts: {
      "en-US": "Could not open the project website in a web browser: https://vorn.app/",
      "zh-CN": "无法在浏览器中打开项目主页：https://vorn.app/",
    },
  },
  {
    what: "the update's Download",
    open: async (page) => {
      await page.click("#nav-settings");
      await page.click("#btn-check-update");
      await page.click("#btn-update-download");
    },
    kind: "update",
    texts: {
      "en-US": `Could not open the download page in a web browser: ${DOWNLOAD_URL}`,
      "zh-CN": `无法在浏览器中打开下载页面：${DOWNLOAD_URL}`,
    },
  },
];

for (const { what, open, kind, texts } of OPEN_FAILURES) {
  test(`${what} says in the page's language when its page cannot be opened`, async () => {
    const noBrowser = () => {
      window.open = () => {
        throw new Error("no browser");
      };
    };
    const update = {
      available: true,
      version: "2.0.0",
      url: DOWNLOAD_URL,
      local_sha: "1".repeat(64),
      remote_sha: "0".repeat(64),
    };
    const beforeLoad = (page) => stubCommand(page, "check_update", { ok: update });
    try {
      for (const [language, text] of Object.entries(texts)) {
        await dev.server.call("set_setting", { key: "language", value: language });
        await withApp({ beforeShell: noBrowser, beforeLoad }, async (app) => {
          await open(app.page);
          await until(() => app.alerts.includes(text), 5000, text);
          const reported = () =>
            app
              .named("report_js_event")
              .some(({ args }) => args.kind === kind && args.message.includes("no browser"));
          await until(reported, 5000, "the failure in the log");
        });
      }
    } finally {
      await dev.server.call("set_setting", { key: "language", value: "en-US" });
    }
  });
}

// What the folder dialog answers -> what File > Import folder does.
const IMPORTS = [
  { name: "a chosen folder is added, then folders and photos reload", answer: "folder" },
  { name: "a cancelled dialog sends nothing", answer: null },
  { name: "a folder the backend refuses shows its error", answer: "missing" },
];

test("File > Import folder runs the folder dialog and adds its choice", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "vorn-import-"));
  try {
    for (const { name, answer } of IMPORTS) {
      const chosen = answer && path.join(root, answer);
      if (answer === "folder") mkdirSync(chosen);
      const args = chosen ? ["--dialog-answer", chosen] : [];
      await withDevserver({ args }, async (own) => {
        await own.call("set_setting", { key: "onboarding_done", value: "1" });
        const app = await openApp(shared.browser, own);
        try {
          await started(app);
          const before = app.calls.length;
          await app.page.click("#btn-app-menu");
          await app.page.click("#app-menu-import");
          await eventually(() => openPanels(app.page), [], name);
          // The start routine's timers may add their own calls meanwhile.
          const flow = new Set(["add_folder", "get_folders", "get_photos"]);
          const after = () =>
            app.calls
              .slice(before)
              .map((c) => c.cmd)
              .filter((cmd) => flow.has(cmd));
          if (answer === "folder") {
            await until(() => after().includes("get_photos"), 5000, name);
            assert.deepEqual(after(), ["add_folder", "get_folders", "get_photos"], name);
            assert.deepEqual(app.named("add_folder")[0].args, { path: chosen }, name);
            const folders = (await own.call("get_folders")).ok;
            assert.deepEqual(folders.map((f) => f.path), [chosen], name);
          } else if (answer === "missing") {
            await until(() => app.alerts.length === 1, 5000, name);
            const refusal = (await own.call("add_folder", { path: chosen })).err;
            assert.equal(app.alerts[0], refusal, name);
            assert.deepEqual(after(), ["add_folder"], name);
          } else {
            await app.page.waitForTimeout(300);
            assert.deepEqual(after(), [], name);
            assert.deepEqual(app.alerts, [], name);
          }
          assert.deepEqual(app.errors, [], name);
        } finally {
          await app.close();
        }
      });
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("the browser's own context menu never opens", async () => {
  await withApp({}, async ({ page }) => {
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.getElementById("photo-grid").dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);
  });
});

test("the sidebar's collapsed state survives a reload", async () => {
  await withApp({}, async ({ page }) => {
    await eventually(
      () => page.locator("#sidebar-toggle .sidebar__toggle-icon").textContent(),
      "◀",
    );
    await page.click("#sidebar-toggle");
    await eventually(() => page.locator("#sidebar-toggle").getAttribute("title"), "Expand menu");
    await page.reload();
    await until(async () => (await page.title()) === "VORN - AI Local Photo Manager");
    await eventually(
      () => page.locator("#sidebar").evaluate((e) => !e.classList.contains("sidebar--open")),
      true,
    );
    await eventually(
      () => page.locator("#sidebar-toggle .sidebar__toggle-icon").textContent(),
      "▶",
    );
    await eventually(() => page.locator("#sidebar-toggle").getAttribute("title"), "Expand menu");
  });
});

const show = (page, ...ids) =>
  page.evaluate((list) => {
    for (const id of list) document.getElementById(id).hidden = false;
  }, ids);
const shown = (page) =>
  page.evaluate(() =>
    ["tagpick-overlay", "edit-overlay", "preview-overlay", "selection-bar"].filter(
      (id) => !document.getElementById(id).hidden,
    ),
  );
const selecting = (page) =>
  page.locator("#photo-grid").evaluate((e) => e.classList.contains("selecting"));

test("in multi-select each Escape closes one thing: tag picker, tag editor, preview, then select mode", async () => {
  await withApp({}, async ({ page }) => {
    await page.click("#btn-select-mode");
    await eventually(() => page.locator("#btn-select-mode").textContent(), "Done");
    await show(page, "tagpick-overlay", "edit-overlay", "preview-overlay");
    await page.evaluate(() => {
      const menu = document.createElement("div");
      menu.className = "ctx-menu";
      document.body.appendChild(menu);
    });
    const steps = [
      ["edit-overlay", "preview-overlay", "selection-bar"],
      ["preview-overlay", "selection-bar"],
      ["selection-bar"],
      [],
    ];
    for (const expected of steps) {
      await page.keyboard.press("Escape");
      await eventually(() => shown(page), expected);
      await eventually(() => page.locator(".ctx-menu").count(), 0);
    }
    await eventually(() => selecting(page), false);
    await eventually(() => page.locator("#btn-select-mode").textContent(), "Select");
  });
});

test("Escape in the tag editor's input closes only the editor; outside multi-select it closes the preview", async () => {
  await withApp({}, async ({ page }) => {
    await page.click("#btn-select-mode");
    await show(page, "edit-overlay", "preview-overlay");
    await page.focus("#edit-input");
    await page.keyboard.press("Escape");
    await eventually(() => shown(page), ["preview-overlay", "selection-bar"]);
    await eventually(() => selecting(page), true);

    await page.click("#btn-selection-cancel");
    await eventually(() => shown(page), ["preview-overlay"]);
    await page.keyboard.press("Escape");
    await eventually(() => shown(page), []);
  });
});

test("an uncaught error and an unhandled rejection are each reported once", async () => {
  await withApp({}, async (app) => {
    const { page } = app;
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("boom");
      });
      Promise.reject(new Error("lost " + "x".repeat(600)));
    });
    await until(() => app.named("report_js_event").length === 2, 10000, "two reports");
    const [error, rejection] = ["error", "rejection"].map((kind) =>
      app.named("report_js_event").find((c) => c.args.kind === kind),
    );
    assert.match(error.args.message, /^Uncaught Error: boom @ /);
    assert.match(rejection.args.message, /^Error: lost x+/);
    assert.equal(rejection.args.message.length, 500);
    await page.waitForTimeout(300);
    assert.equal(app.named("report_js_event").length, 2);
    assert.deepEqual(app.alerts, []);
  });
});

test("an error while a module first runs is reported", async () => {
  // The thumbnail queue makes its observer when its module first runs; here that throws, which
  // stops the page's script before main.js's own code.
  const beforeShell = () => {
    window.IntersectionObserver = function refused() {
      throw new Error("no observer here");
    };
  };
  const app = await openApp(shared.browser, dev.server, { beforeShell });
  try {
    await until(() => app.named("report_js_event").length === 1, 10000, "report");
    const [report] = app.named("report_js_event");
    assert.equal(report.args.kind, "error");
    assert.match(report.args.message, /^Uncaught Error: no observer here @ /);
    assert.equal(app.errors.length, 1);
  } finally {
    await app.close();
  }
});

test("a report that fails is dropped without another report or a message", async () => {
  const options = {
    beforeLoad: (page) => stubCommand(page, "report_js_event", { err: "io error: gone" }),
  };
  await withApp(options, async (app) => {
    await app.page.evaluate(() =>
      setTimeout(() => {
        throw new Error("first");
      }),
    );
    await until(() => app.named("report_js_event").length === 1, 10000, "report");
    await app.page.waitForTimeout(300);
    assert.equal(app.named("report_js_event").length, 1);
    assert.deepEqual(app.alerts, []);
    assert.equal(app.errors.length, 1);
  });
});

test("commands that are not built yet leave the page working", async () => {
  const unbuilt = { err: "not implemented yet" };
  const options = {
    beforeLoad: async (page) => {
      for (const cmd of [
        "get_photos",
        "get_folders",
        "get_ai_status",
        "compute_reject_metrics",
        "report_renderer",
      ]) {
        await stubCommand(page, cmd, unbuilt);
      }
    },
  };
  await withApp(options, async (app) => {
    const { page } = app;
    await page.click("#nav-settings");
    await until(
      () => app.named("get_ai_status").length === 1 && app.named("get_ai_status")[0].done,
      10000,
      "status",
    );
    await eventually(() => page.locator("#model-status").textContent(), "…");
    await page.click("#nav-photos");
    await page.click("#btn-rejects-view");
    await eventually(() => page.locator("#view-rejects").getAttribute("class"), "view");
    assert.deepEqual(app.errors, []);
    assert.deepEqual(app.alerts, []);
    assert.deepEqual(app.named("report_js_event"), []);
  });
});
