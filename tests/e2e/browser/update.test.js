// The update check against a manifest served on the loopback interface: the banner for an
// available build, its Download and Later buttons, and the feedback of manual checks.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import {
  openPaused,
  sharedBrowser,
  startHttpServer,
  started,
  stubCommand,
  until,
  withDevserver,
  eventually,
} from "./harness.js";

const DOWNLOAD_URL = "https://downloads.vorn.invalid/vorn-2.0.0.tar.gz";
let manifest = null; // null: the manifest server answers 404
let manifestServer;
const shared = sharedBrowser();

before(async () => {
  manifestServer = await startHttpServer(() =>
    manifest === null ? { status: 404, body: "{}" } : { body: JSON.stringify(manifest) },
  );
});
after(async () => {
  await manifestServer?.close();
});

async function withApp(options, body, manifestUrl = `${manifestServer.base}/version.json`) {
  await withDevserver({ manifestUrl }, async (server) => {
    const app = await openPaused(shared.browser, server, options);
    try {
      await started(app);
      await body(app);
    } finally {
      await app.close();
    }
  });
}

const publish = () => {
  // A digest no build has, so the running one always differs from it.
  manifest = {
    version: "2.0.0",
    platforms: { "linux-x86_64": { sha256: "0".repeat(64), url: DOWNLOAD_URL } },
  };
};

test("an available update shows the banner; Download opens its address, Later hides it", async () => {
  publish();
  await withApp({}, async (app) => {
    const { page, context } = app;
    await context.route(/downloads\.vorn\.invalid/, (route) =>
      route.fulfill({ status: 200, body: "" }),
    );
    await page.clock.runFor(2000);
    await until(async () => page.locator("#update-banner").isVisible(), 10000, "banner");
    await eventually(
      () => page.locator("#update-text").textContent(),
      "New version 2.0.0 available",
    );
    assert.ok(manifestServer.requests.includes("/version.json"));

    const popup = context.waitForEvent("page");
    await page.click("#btn-update-download");
    assert.equal((await popup).url(), DOWNLOAD_URL);
    await eventually(() => page.locator("#update-banner").isHidden(), true);

    // A manual check that finds the update again shows the banner again; Later hides it.
    await page.click("#nav-settings");
    await page.click("#btn-check-update");
    await until(async () => page.locator("#update-banner").isVisible(), 10000, "banner again");
    await page.click("#btn-update-later");
    await eventually(() => page.locator("#update-banner").isHidden(), true);
    assert.equal(context.pages().length, 2);
  });
});

// The digest the running devserver computes of itself.
const ownDigest = () =>
  createHash("sha256").update(readFileSync(process.env.VORN_DEVSERVER)).digest("hex");

const UNREACHABLE = "http://127.0.0.1:9/version.json";

// How each check ends -> the toast a manual check shows (an automatic one shows nothing). A
// check the backend could not make answers without a published digest: that is a failure, not
// "up to date".
const MANUAL_FEEDBACK = [
  {
    name: 'this build published',
    published: () => ({
      version: '1.0.0',
      platforms: {'linux-x86_64': {sha256: ownDigest(), url: DOWNLOAD_URL}},
    }),
    toast: 'You\'re up to date',
  },
  {
    name: 'no entry for this platform',
    published: () => null,
    toast: 'Update check failed (offline?)',
  },
  {
    name: 'manifest unreachable',
    published: () => null,
    manifestUrl: UNREACHABLE,
    toast: 'Update check failed (offline?)',
  },
  {
    name: 'a version of 64 KB',
    published: () => ({
      version: '7'.repeat(64 * 1024),
      platforms: {'linux-x86_64': {sha256: '0'.repeat(64), url: DOWNLOAD_URL}},
    }),
    toast: 'Update check failed (offline?)',
  },
  {
    name: 'rejected call',
    published: () => null,
    stub: {err: 'io error: offline'},
    toast: 'Update check failed (offline?)',
  },
];

for (const { name, published, manifestUrl, stub, toast } of MANUAL_FEEDBACK) {
  test(`${name}: a manual check says "${toast}", the automatic one says nothing`, async () => {
    manifest = published();
    const options = stub ? { beforeLoad: (page) => stubCommand(page, "check_update", stub) } : {};
    await withApp(options, async (app) => {
      const { page } = app;
      await page.clock.runFor(2000);
      await until(
        () => app.named("check_update").length === 1 && app.named("check_update")[0].done,
        10000,
        "auto check",
      );
      for (let i = 0; i < 3; i += 1) await page.evaluate(() => 0);
      await eventually(() => page.locator(".toast").count(), 0);

      await page.click("#nav-settings");
      await page.click("#btn-check-update");
      await until(async () => (await page.locator(".toast").count()) === 1, 10000, "toast");
      await eventually(() => page.locator(".toast").textContent(), toast);
      await page.clock.runFor(2200);
      await eventually(() => page.locator(".toast").count(), 0);
      await eventually(() => page.locator("#update-banner").isHidden(), true);
    }, manifestUrl);
  });
}

// Whatever text the banner is given, it stays inside the window, leaves the window's buttons
// uncovered, and its own buttons can be clicked.
const onTop = (page, selector) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    const r = el.getBoundingClientRect();
    if (r.width === 0) return "not shown";
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return Boolean(hit && el.contains(hit));
  }, selector);

for (const viewport of [
  { width: 1270, height: 764 },
  { width: 420, height: 600 },
]) {
  test(`a banner of a 64 KB text fits a ${viewport.width}px window`, async () => {
    const version = "9".repeat(64 * 1024);
    const answer = {ok: {available: true, version, url: '', local_sha: 'a', remote_sha: 'b'}};
    const options = {viewport, beforeLoad: (page) => stubCommand(page, 'check_update', answer)};
    await withApp(options, async ({page}) => {
      await page.clock.runFor(2000);
      await until(async () => page.locator('#update-banner').isVisible(), 10000, 'banner');
      const box = await page.locator("#update-banner").boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= viewport.width, JSON.stringify(box));
      assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, JSON.stringify(box));
      for (const selector of ["#btn-update-download", "#btn-update-later"]) {
        assert.equal(await onTop(page, selector), true, selector);
      }
      if (viewport.width >= 1000) {
        for (const selector of ["#btn-win-close", "#btn-win-min", "#btn-app-menu-view"]) {
          assert.notEqual(await onTop(page, selector), false, `${selector} covered`);
        }
      }
      await page.click("#btn-update-later");
      await eventually(() => page.locator("#update-banner").isHidden(), true);
    });
  });
}
