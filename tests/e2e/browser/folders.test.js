// The folders view against a real library (list, open, remove, add, rescan) and the custom tags
// view (define, remove, check and run tagging, clear all).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  bmpImage,
  openApp,
  sharedBrowser,
  started,
  stubCommand,
  until,
  withDevserver,
  eventually,
} from "./harness.js";

const shared = sharedBrowser();

// A folder `name` under `root` holding `count` small photos.
function photoFolder(root, name, count) {
  const dir = path.join(root, name);
  mkdirSync(dir);
  for (let i = 0; i < count; i += 1) writeFileSync(path.join(dir, `p${i}.bmp`), bmpImage(4, 4));
  return dir;
}

// Runs `body({app, server, root})` on a devserver of its own; `setup(root)` makes the folders on
// disk and answers the devserver's arguments and the folders to add before the page opens.
async function withLibrary(setup, body, beforeLoad) {
  const root = mkdtempSync(path.join(tmpdir(), "vorn-folders-"));
  try {
    const { args = [], folders = [] } = setup(root);
    await withDevserver({ args }, async (server) => {
      await server.call("set_setting", { key: "onboarding_done", value: "1" });
      for (const folder of folders) {
        assert.ok((await server.call("add_folder", { path: folder })).ok);
      }
      const app = await openApp(shared.browser, server, { beforeLoad });
      try {
        await started(app);
        await body({ app, server, root });
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const rows = (page) =>
  page.locator("#folder-list .folder-item").evaluateAll((items) =>
    items.map((item) => ({
      path: item.querySelector(".folder-item__path").textContent,
      count: item.querySelector(".folder-item__count").textContent,
    })),
  );
const cardCount = (page) => page.locator("#photo-grid .card").count();
const asked = (app, cmd) => app.named(cmd).length;
// True once `count` calls of `cmd` were sent and all of them answered.
const answered = (app, cmd, count) =>
  app.named(cmd).length === count && app.named(cmd).every((call) => call.done);

test("the folders view lists folders from cache, opens one and removes one", async () => {
  let trip, home;
  const setup = (root) => {
    trip = photoFolder(root, "trip", 2);
    home = photoFolder(root, "home", 1);
    return { folders: [trip, home] };
  };
  await withLibrary(setup, async ({ app }) => {
    const { page } = app;
    await until(async () => (await cardCount(page)) === 3);
    await page.click("#nav-folders");
    await until(async () => (await rows(page)).length === 2);
    // Newest first; both folders may carry the same second, so their order is not fixed.
    const listed = await rows(page);
    assert.deepEqual(
      [...listed].sort((a, b) => a.path.localeCompare(b.path)),
      [
        { path: home, count: "1 photos" },
        { path: trip, count: "2 photos" },
      ],
    );
    await eventually(() => page.locator("#folder-status").textContent(), "2 folders");
    const firstPath = page.locator("#folder-list .folder-item__path").first();
    await eventually(() => firstPath.getAttribute("title"), listed[0].path);
    const rowOf = (folder) =>
      page.locator("#folder-list .folder-item").nth(listed.findIndex((row) => row.path === folder));

    // Entering again uses the cache; a finished scan asks again.
    const before = asked(app, "get_folders");
    await page.click("#nav-photos");
    await page.click("#nav-folders");
    await page.waitForTimeout(200);
    assert.equal(asked(app, "get_folders"), before);
    await app.emit("scan-complete", {});
    await until(() => asked(app, "get_folders") === before + 1, 10000, "get_folders after a scan");

    // A row opens the photos of its folder only.
    await rowOf(home).click();
    await until(async () => (await cardCount(page)) === 1, 10000, "the folder's photos");
    await eventually(() => page.locator("#view-photos").isVisible(), true);

    // Remove asks first, naming the folder and what its photos lose; Cancel keeps everything.
    // The click does not open the folder.
    await page.click("#nav-folders");
    const removedPhotos = asked(app, "get_photos");
    await rowOf(trip).locator(".folder-item__remove").click();
    await eventually(() => page.locator("#confirm-overlay").isVisible(), true);
    await eventually(
      () => page.locator("#confirm-text").textContent(),
      `Remove ${trip} from the library? The ratings, colour labels and tags of its 2 photos ` +
        "leave the library with it. Nothing on disk changes.",
    );
    await page.click("#confirm-cancel");
    await eventually(() => page.locator("#confirm-overlay").isVisible(), false);
    assert.equal(app.named("remove_folder").length, 0);
    assert.equal((await rows(page)).length, 2);
    assert.equal(asked(app, "get_photos"), removedPhotos);
    await eventually(() => page.locator("#view-folders").isVisible(), true);
    // The background of the dialog cancels too; OK removes.
    await rowOf(trip).locator(".folder-item__remove").click();
    await page.locator("#confirm-overlay").click({ position: { x: 5, y: 5 } });
    await eventually(() => page.locator("#confirm-overlay").isVisible(), false);
    assert.equal(app.named("remove_folder").length, 0);
    await rowOf(trip).locator(".folder-item__remove").click();
    await page.click("#confirm-ok");
    await until(async () => (await rows(page)).length === 1, 10000, "the list without trip");
    assert.deepEqual((await rows(page)).map((row) => row.path), [home]);
    assert.equal(app.named("remove_folder").length, 1);
    await eventually(() => page.locator("#view-folders").isVisible(), true);
    await page.click("#nav-photos");
    await until(async () => (await cardCount(page)) === 1, 10000, "the library without trip");
    assert.deepEqual(app.alerts, []);
  });
});

test("a typed file-name search stays applied until a folder's own photos replace it", async () => {
  let trip;
  const setup = (root) => {
    trip = photoFolder(root, "trip", 3);
    return { folders: [trip] };
  };
  await withLibrary(setup, async ({ app }) => {
    const { page } = app;
    await until(async () => (await cardCount(page)) === 3);
    await page.fill("#search-input", "p1");
    await until(() => answered(app, "search_files", 1), 10000, "the search");
    await eventually(() => cardCount(page), 1);
    // Ways back to the photos view, each of which reloads it -> what it must show.
    const ways = [
      ["a language change", async () => {
        await page.click("#nav-settings");
        await page.click('#lang-options [data-lang="zh-CN"]');
        await eventually(() => page.locator("html").getAttribute("lang"), "zh-CN");
        await page.click("#nav-photos");
      }],
      ["another view", async () => {
        await page.click("#nav-folders");
        await page.click("#nav-photos");
      }],
      ["a finished scan", () => app.emit("scan-complete", {})],
    ];
    for (const [name, way] of ways) {
      const searches = app.named("search_files").length;
      await way();
      await until(() => answered(app, "search_files", searches + 1), 10000, name);
      await eventually(() => cardCount(page), 1, name);
      await eventually(() => page.inputValue("#search-input"), "p1", name);
    }
    // A folder opened from its row shows all its photos, and the box says so.
    await page.click("#nav-folders");
    await page.locator("#folder-list .folder-item").first().click();
    await eventually(() => page.inputValue("#search-input"), "");
    await eventually(() => cardCount(page), 3);
  });
});

test("an empty library shows the empty line; a folder is added once; refresh rescans", async () => {
  let dir;
  const setup = (root) => {
    dir = photoFolder(root, "new", 2);
    return { args: ["--dialog-answer", dir] };
  };
  await withLibrary(setup, async ({ app }) => {
    const { page } = app;
    await page.click("#nav-folders");
    await until(async () => (await page.locator("#folder-list .empty").count()) === 1);
    await eventually(
      () => page.locator("#folder-list .empty").textContent(),
      "No folders added yet",
    );
    await eventually(() => page.locator("#folder-status").textContent(), "0 folders");

    for (let round = 0; round < 2; round += 1) {
      await page.click("#btn-add-folder");
      await until(() => answered(app, "add_folder", round + 1));
      await until(async () => (await rows(page)).length === 1, 10000, "the added folder");
      await eventually(() => rows(page), [{ path: dir, count: "2 photos" }]);
    }

    writeFileSync(path.join(dir, "late.bmp"), bmpImage(4, 4));
    await page.click("#btn-refresh");
    await until(async () => (await rows(page))[0]?.count === "3 photos", 10000, "the rescan");
    // The list may follow the scan's event before the command's answer arrives.
    await until(() => page.locator("#btn-refresh").isEnabled(), 10000, "the button back");
    assert.equal(app.named("scan_folders").length, 1);
    assert.deepEqual(app.alerts, []);
  });
});

test("a failed removal shows its error and refreshes nothing", async () => {
  let dir;
  const setup = (root) => {
    dir = photoFolder(root, "kept", 1);
    return { folders: [dir] };
  };
  const refusal = "database is locked";
  await withLibrary(
    setup,
    async ({ app }) => {
      const { page } = app;
      await page.click("#nav-folders");
      await until(async () => (await rows(page)).length === 1);
      const folders = asked(app, "get_folders");
      const photos = asked(app, "get_photos");
      await page.locator("#folder-list .folder-item__remove").click();
      await page.click("#confirm-ok");
      await until(() => app.alerts.length === 1, 10000, "the alert");
      assert.deepEqual(app.alerts, [refusal]);
      await page.waitForTimeout(200);
      assert.equal(asked(app, "get_folders"), folders);
      assert.equal(asked(app, "get_photos"), photos);
      assert.deepEqual((await rows(page)).map((row) => row.path), [dir]);
    },
    (page) => stubCommand(page, "remove_folder", { err: refusal }),
  );
});

// ---- custom tags -------------------------------------------------------------------------------

// The tag commands answer from `store` as the backend would (the engine is not loaded in tests).
function tagStubs(store) {
  let nextId = 1;
  return async (page) => {
    await stubCommand(page, "get_custom_tags", () => ({ ok: store }));
    await stubCommand(page, "add_custom_tag", ({ name, threshold }) => {
      if (threshold < 0.01 || threshold > 0.5) return { err: "threshold must be in [0.01, 0.5]" };
      store.push({ id: nextId, name, threshold, photo_count: 0 });
      nextId += 1;
      return { ok: nextId - 1 };
    });
    await stubCommand(page, "delete_custom_tag", ({ id }) => {
      store.splice(store.findIndex((tag) => tag.id === id), 1);
      return { ok: null };
    });
    await stubCommand(page, "run_ai_tagging", ({ tagIds }) =>
      store.length === 0 ? { err: "no tags defined" } : { ok: tagIds.length * 10 },
    );
    await stubCommand(page, "clear_all_tags", () => {
      store.length = 0;
      return { ok: null };
    });
  };
}

const tagItems = (page) =>
  page.locator("#tag-list .tags__item").evaluateAll((items) =>
    items.map((item) => ({
      name: item.querySelector(".tags__name").textContent,
      meta: item.querySelector(".tags__meta").textContent,
      checked: item.querySelector(".tags__check").checked,
    })),
  );

async function addTag(page, name, threshold) {
  await page.fill("#tag-input", name);
  await page.fill("#tag-threshold", threshold);
  await page.click("#btn-add-tag");
}

// Threshold field -> what add_custom_tag is sent, and whether the backend refuses it.
const THRESHOLDS = [
  { field: "", sent: 0.06 },
  { field: "0", sent: 0.06 },
  { field: "0.25", sent: 0.25 },
  { field: "0.7", sent: 0.7, refused: "threshold must be in [0.01, 0.5]" },
];

test("a tag is defined with its threshold, shown as text, and removed", async () => {
  const store = [];
  await withLibrary(
    () => ({}),
    async ({ app }) => {
      const { page } = app;
      await page.click("#nav-tags");
      await until(async () => (await page.locator("#tag-list .tags__empty").count()) === 1);

      await addTag(page, "   ", "0.1");
      await until(() => app.alerts.length === 1);
      assert.deepEqual(app.alerts, ["Please enter a tag name"]);
      assert.equal(app.named("add_custom_tag").length, 0);

      for (const [i, { field, sent, refused }] of THRESHOLDS.entries()) {
        const alerts = app.alerts.length;
        await addTag(page, `tag ${i}`, field);
        await until(() => answered(app, "add_custom_tag", i + 1));
        const { args } = app.named("add_custom_tag")[i];
        assert.deepEqual(args, { name: `tag ${i}`, threshold: sent }, field);
        if (refused) {
          await until(() => app.alerts.length === alerts + 1, 10000, "the refusal");
          assert.equal(app.alerts.at(-1), refused);
          await eventually(() => page.inputValue("#tag-input"), `tag ${i}`);
        } else {
          await until(async () => (await page.inputValue("#tag-input")) === "", 5000, field);
        }
      }
      await until(async () => (await tagItems(page)).length === 3);
      assert.deepEqual((await tagItems(page)).map((item) => item.meta), [
        "Threshold: 0.06 · 0 photos",
        "Threshold: 0.06 · 0 photos",
        "Threshold: 0.25 · 0 photos",
      ]);

      // Enter adds too; markup in a name stays text.
      await page.fill("#tag-threshold", "0.1");
      await page.fill("#tag-input", "<b>sea</b>");
      await page.press("#tag-input", "Enter");
      await until(async () => (await tagItems(page)).length === 4);
      assert.equal((await tagItems(page))[3].name, "<b>sea</b>");
      await eventually(() => page.locator("#tag-list b").count(), 0);

      await page.locator("#tag-list .tags__item").first().getByRole("button").click();
      await until(async () => (await tagItems(page)).length === 3);
      assert.deepEqual(app.named("delete_custom_tag")[0].args, { id: 1 });
    },
    tagStubs(store),
  );
});

test("AI tagging runs the checked tags and says why when it cannot", async () => {
  const store = [
    { id: 7, name: "beach", threshold: 0.06, photo_count: 4 },
    { id: 8, name: "dog", threshold: 0.1, photo_count: 0 },
  ];
  await withLibrary(
    () => ({}),
    async ({ app }) => {
      const { page } = app;
      const hint = page.locator("#tagging-status");
      await page.click("#nav-tags");
      await until(async () => (await tagItems(page)).length === 2);

      await page.click("#btn-run-tagging");
      await until(() => hint.isVisible());
      await eventually(() => hint.textContent(), "Check at least one tag first");
      assert.equal(app.named("run_ai_tagging").length, 0);

      await page.locator("#tag-list .tags__check").nth(1).check();
      await page.click("#btn-run-tagging");
      await until(async () => (await hint.textContent()) === "10 photos queued for AI tagging");
      assert.deepEqual(app.named("run_ai_tagging")[0].args, { tagIds: [8] });

      // A drained queue redraws the list with the checks kept; a removed checked tag leaves the
      // set, and a new one starts unchecked.
      const lists = asked(app, "get_custom_tags");
      await app.emit("ai-queue-status", { done: 10, remaining: 0 });
      await until(() => answered(app, "get_custom_tags", lists + 1), 10000, "the redraw");
      await until(async () => (await tagItems(page)).length === 2);
      assert.deepEqual((await tagItems(page)).map((item) => item.checked), [false, true]);
      await page.locator("#tag-list .tags__item").nth(1).getByRole("button").click();
      await until(async () => (await tagItems(page)).length === 1);
      await addTag(page, "cat", "0.06");
      await until(async () => (await tagItems(page)).length === 2);
      assert.deepEqual((await tagItems(page)).map((item) => item.checked), [false, false]);

      // Clear all asks first, then empties the list; running then says there are no tags.
      await page.locator("#tag-list .tags__check").first().check();
      await page.click("#btn-clear-tags");
      await eventually(
        () => page.locator("#confirm-text").textContent(),
        "This will delete every tag definition and all tags on all photos (including manual " +
          "tags). This cannot be undone. Continue?",
      );
      await page.click("#confirm-ok");
      await until(async () => (await page.locator("#tag-list .tags__empty").count()) === 1);
      await page.click("#btn-run-tagging");
      const noTags = "No tags defined yet — add a tag first";
      await until(async () => (await hint.textContent()) === noTags);
      assert.deepEqual(app.alerts, []);
    },
    tagStubs(store),
  );
});
