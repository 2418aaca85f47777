// The start routine: the order of its backend calls and the delays of the tour, the update
// check (with its one retry) and the reject analysis, counted from the tour setting's answer.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  sharedBrowser,
  openPaused,
  startDevserver,
  started,
  stubCommand,
  until,
  eventually,
} from "./harness.js";

let server;
const shared = sharedBrowser();
before(async () => {
  server = await startDevserver();
});
after(async () => {
  await server?.stop();
});

// Advances the page's clock by `ms` and lets the commands it started reach the network.
async function advance(app, ms) {
  await app.page.clock.runFor(ms);
  for (let i = 0; i < 3; i += 1) await app.page.evaluate(() => 0);
}

test("reads language, debug, photos, folders, renderer, tour setting in that order", async () => {
  const app = await openPaused(shared.browser, server);
  try {
    await started(app);
    const first = app.calls
      .slice(0, 6)
      .map((c) => (c.cmd === "get_setting" ? `get_setting:${c.args.key}` : c.cmd));
    assert.deepEqual(first, [
      "get_setting:language",
      "get_setting:debug",
      "get_photos",
      "get_folders",
      "report_renderer",
      "get_setting:onboarding_done",
    ]);
    assert.deepEqual(app.named("get_photos")[0].args, { folderId: null });
    assert.ok(app.named("report_renderer")[0].args.renderer.length > 0);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

// A check that completed and found this build is the newest.
const UP_TO_DATE = {
  ok: {
    available: false,
    version: "1.0.0",
    url: null,
    local_sha: "a".repeat(64),
    remote_sha: "a".repeat(64),
  },
};

test("shows the tour at 900 ms, checks for updates at 2 s and analyses rejects at 5 s", async () => {
  const app = await openPaused(shared.browser, server, {
    beforeLoad: (page) => stubCommand(page, "check_update", UP_TO_DATE),
  });
  try {
    await started(app);
    const tour = app.page.locator("#onboarding-root");
    await advance(app, 899);
    await eventually(() => tour.count(), 0);
    await advance(app, 1);
    await eventually(() => tour.count(), 1);

    await advance(app, 1099);
    assert.equal(app.named("check_update").length, 0);
    await advance(app, 1);
    await until(() => app.named("check_update").length === 1, 10000, "check_update");

    await advance(app, 2999);
    assert.equal(app.named("compute_reject_metrics").length, 0);
    await advance(app, 1);
    await until(() => app.named("compute_reject_metrics").length === 1, 10000, "reject analysis");

    // A check that answered is not repeated, and the analysis runs only once.
    await advance(app, 60000);
    assert.equal(app.named("check_update").length, 1);
    assert.equal(app.named("compute_reject_metrics").length, 1);
  } finally {
    await app.close();
  }
});

// The two ways a check fails: the call is rejected, or the backend answers a check it could
// not make (no network, no manifest entry) without a published digest.
const FAILED_CHECKS = [
  { name: "a rejected call", reply: { err: "no network" } },
  {
    name: "an answer without a published digest",
    reply: { ok: { available: false, version: null, url: null, local_sha: "", remote_sha: null } },
  },
];

for (const { name, reply } of FAILED_CHECKS) {
  test(`retries a failed update check once, 30 s later: ${name}`, async () => {
    const app = await openPaused(shared.browser, server, {
      beforeLoad: (page) => stubCommand(page, "check_update", reply),
    });
    try {
      await started(app);
      await advance(app, 2000);
      // The retry is timed from the failed answer, so the page handles that answer first.
      const answered = () => app.named("check_update").some((call) => call.done);
      await until(answered, 10000, "first check");
      await advance(app, 0);
      await advance(app, 29999);
      assert.equal(app.named("check_update").length, 1);
      await advance(app, 1);
      await until(() => app.named("check_update").length === 2, 10000, "retry");
      await advance(app, 120000);
      assert.equal(app.named("check_update").length, 2);
      // A background check that fails tells the user nothing.
      await eventually(() => app.page.locator(".toast").count(), 0);
      await eventually(() => app.page.locator("#update-banner").isHidden(), true);
    } finally {
      await app.close();
    }
  });
}

test("a failed tour read shows no tour but the later steps still run", async () => {
  const app = await openPaused(shared.browser, server, {
    beforeLoad: (page) =>
      stubCommand(page, "get_setting", (args) =>
        args.key === "onboarding_done" ? { err: "database error: locked" } : { ok: null },
      ),
  });
  try {
    await started(app);
    await advance(app, 5000);
    await until(() => app.named("compute_reject_metrics").length === 1, 10000, "reject analysis");
    assert.equal(app.named("check_update").length, 1);
    await eventually(() => app.page.locator("#onboarding-root").count(), 0);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
