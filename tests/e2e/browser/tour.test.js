// The first-run tour: shown 900 ms after start until it was finished or skipped once, its two
// steps' placement, and that nothing but its own buttons moves it on.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPaused, sharedBrowser, started, until, withDevserver, eventually } from "./harness.js";

const shared = sharedBrowser();
const withServer = (body) => withDevserver({}, body);

async function openStarted(server, options) {
  const app = await openPaused(shared.browser, server, options);
  await started(app);
  await app.page.clock.runFor(900);
  return app;
}

// The frame and bubble rectangles next to the target's, in window coordinates.
function layout(page, target) {
  return page.evaluate((selector) => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    };
    return {
      target: rect(document.querySelector(selector)),
      box: rect(document.querySelector(".onboarding-box")),
      bubble: rect(document.querySelector(".onboarding-bubble")),
      text: document.querySelector(".onboarding-bubble__text").textContent,
      buttons: [...document.querySelectorAll(".onboarding-actions button")].map(
        (b) => b.textContent,
      ),
      width: window.innerWidth,
    };
  }, target);
}

test("Next and Done walk both steps, store the end and the tour never comes back", async () => {
  await withServer(async (server) => {
    const app = await openStarted(server);
    try {
      const { page } = app;
      await until(async () => (await page.locator("#onboarding-root").count()) === 1, 10000, "tour");
      const one = await layout(page, "#sidebar-toggle");
      assert.deepEqual(one.box, {
        left: one.target.left - 4,
        top: one.target.top - 4,
        width: one.target.width + 8,
        height: one.target.height + 8,
      });
      // No room below the arrow at the window's bottom: the bubble sits 130 px above the frame.
      assert.equal(one.bubble.top, one.box.top - 130);
      assert.equal(one.bubble.left, Math.max(Math.min(one.box.left, one.width - 340), 8));
      assert.equal(one.text, "Click the arrow at the bottom-left to expand or collapse the menu");
      assert.deepEqual(one.buttons, ["Skip", "Next"]);

      // The highlighted control still works and leaves the tour where it is.
      await page.click("#sidebar-toggle");
      await eventually(
        () => page.locator("#sidebar").evaluate((e) => !e.classList.contains("sidebar--open")),
        true,
      );
      await eventually(() => page.locator(".onboarding-bubble__text").textContent(), one.text);

      await page.click(".onboarding-actions .btn--primary");
      const two = await layout(page, "#nav-folders");
      assert.equal(two.bubble.top, two.box.top + two.box.height + 12);
      assert.equal(two.text, "Click the folder icon to add your photo folders");
      assert.deepEqual(two.buttons, ["Skip", "Done"]);
      assert.deepEqual(app.named("set_setting"), []);

      await page.click(".onboarding-actions .btn--primary");
      await eventually(() => page.locator("#onboarding-root").count(), 0);
      await until(
        async () => (await server.call("get_setting", { key: "onboarding_done" })).ok === "1",
      );
    } finally {
      await app.close();
    }

    const again = await openStarted(server);
    try {
      await again.page.clock.runFor(10000);
      await eventually(() => again.page.locator("#onboarding-root").count(), 0);
    } finally {
      await again.close();
    }
  });
});

test("Skip ends the tour at once and stores it as done", async () => {
  await withServer(async (server) => {
    await server.call("set_setting", { key: "onboarding_done", value: "0" });
    const app = await openStarted(server, { viewport: { width: 300, height: 700 } });
    try {
      const { page } = app;
      await until(async () => (await page.locator("#onboarding-root").count()) === 1, 10000, "tour");
      // A window narrower than the bubble's reserve keeps the bubble 8 px from the left.
      assert.equal((await layout(page, "#sidebar-toggle")).bubble.left, 8);
      await page.click(".onboarding-actions .btn--ghost");
      await eventually(() => page.locator("#onboarding-root").count(), 0);
      await until(() => app.named("set_setting").length === 1, 10000, "store");
      assert.deepEqual(app.named("set_setting")[0].args, { key: "onboarding_done", value: "1" });
    } finally {
      await app.close();
    }
  });
});
