// An AI that is not ready says so and why: in the description search's empty grid and, for a
// model error, in Settings together with what the user can do.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  openApp,
  SHOTS_DIR,
  sharedBrowser,
  started,
  stubCommand,
  until,
  withDevserver,
} from "./harness.js";

const shared = sharedBrowser();
mkdirSync(SHOTS_DIR, { recursive: true });

const HINT =
  "The AI models download at the first start. Offline, the AI features stay off — " +
  "restarting VORN tries again.";

// The devserver's model mirrors refuse connections, so its model check ends degraded.
async function withDegradedAi(body, beforeLoad) {
  await withDevserver({}, async (server) => {
    await server.call("set_setting", { key: "onboarding_done", value: "1" });
    const status = async () => (await server.call("get_ai_status")).ok;
    await until(async () => (await status()).startsWith("degraded: "), 30000, "the model check");
    const reason = (await status()).slice("degraded: ".length);
    const app = await openApp(shared.browser, server, { beforeLoad });
    try {
      await started(app);
      await body(app, reason);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
}

async function searchDescription(page, text) {
  await page.fill("#semantic-search-input", text);
  const status = page.locator("#photo-status");
  const failed = async () => (await status.textContent()) === "AI not ready for semantic search";
  await until(failed, 5000, "the search's failure");
  return page.locator("#photo-grid .empty").innerText();
}

test("a description search with the models failed says why and what to do", async () => {
  await withDegradedAi(async ({ page }, reason) => {
    const shown = await searchDescription(page, "a sunset");
    assert.equal(shown, `AI not ready for semantic search: ${reason}\n${HINT}`);
    await page.screenshot({
      path: path.join(SHOTS_DIR, "search-ai-not-ready.png"),
      animations: "disabled",
    });
  });
});

test("a description search while the models are still checked says to try again shortly", async () => {
  await withDegradedAi(
    async ({ page }) => {
      assert.equal(
        await searchDescription(page, "a sunset"),
        "AI not ready for semantic search: the AI models are still being checked or loaded — " +
          "try again shortly",
      );
    },
    async (page) => {
      await stubCommand(page, "get_ai_status", { ok: "unknown" });
    },
  );
});

test("Settings shows a model error with what to do about it", async () => {
  await withDegradedAi(async ({ page }, reason) => {
    await page.click("#nav-settings");
    const status = page.locator("#model-status");
    await until(async () => (await status.textContent()) !== "…", 5000, "the model line");
    assert.equal(await status.textContent(), `Model error (AI unavailable) — ${reason}`);
    assert.ok(await page.locator("#model-hint").isVisible());
    assert.equal(await page.locator("#model-hint").textContent(), HINT);
  });
});
