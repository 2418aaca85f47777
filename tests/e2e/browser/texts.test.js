// Static checks of the interface's files: both languages hold the same keys with the same
// placeholders, every key the page or the script names exists, and the pages' inline scripts are
// admitted by the content security policy.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const FRONTEND = path.join(REPO, "frontend");
const read = (name) => readFileSync(path.join(FRONTEND, name), "utf8");
// The page's script: the modules below src/, which the build bundles into app.js.
const pageScript = () =>
  readdirSync(path.join(FRONTEND, "src"), { recursive: true })
    .filter((name) => name.endsWith(".js"))
    .sort()
    .map((name) => read(path.join("src", name)))
    .join("\n");
const LANGUAGES = ["en-US", "zh-CN"];

// key -> text, for every leaf of a language tree.
function flatten(tree, prefix = "", out = new Map()) {
  for (const [name, value] of Object.entries(tree)) {
    if (typeof value === "string") out.set(prefix + name, value);
    else flatten(value, `${prefix}${name}.`, out);
  }
  return out;
}

const tables = Object.fromEntries(
  LANGUAGES.map((lang) => [lang, flatten(JSON.parse(read(`locales/${lang}.json`)))]),
);
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test("both languages hold the same keys with the same placeholders", () => {
  const [en, zh] = LANGUAGES.map((lang) => tables[lang]);
  assert.deepEqual([...zh.keys()].sort(), [...en.keys()].sort());
  for (const [key, text] of en) {
    assert.deepEqual(placeholders(zh.get(key)), placeholders(text), key);
    assert.notEqual(text.trim(), "", `${key} is empty`);
  }
});

test("every data-i18n key of index.html exists in both languages", () => {
  const html = read("index.html");
  const keys = [...html.matchAll(/data-i18n(?:-placeholder|-title|-aria)?="([^"]+)"/g)].map(
    (m) => m[1],
  );
  assert.ok(keys.length > 100, `only ${keys.length} keys found`);
  for (const lang of LANGUAGES) {
    const missing = keys.filter((key) => !tables[lang].has(key));
    assert.deepEqual(missing, [], `missing in ${lang}`);
  }
});

test("every key the scripts translate exists in both languages", () => {
  const script = pageScript() + read("i18n.js");
  const keys = [...script.matchAll(/\bt\(\s*"([\w.]+)"/g)].map((m) => m[1]);
  // Keys chosen at run time are written as string literals next to their choice.
  const chosen = [
    ...script.matchAll(/"((?:onboarding|tagging|titlebar|sidebar|settings|photos)\.[\w.]+)"/g),
  ].map((m) => m[1]);
  assert.ok(keys.length > 10);
  for (const lang of LANGUAGES) {
    const missing = [...new Set([...keys, ...chosen])].filter((key) => !tables[lang].has(key));
    assert.deepEqual(missing, [], `missing in ${lang}`);
  }
});

test("every id the script looks up exists in the page exactly once", () => {
  const html = read("index.html");
  const script = pageScript();
  const made = new Set([...script.matchAll(/\.id = "([\w-]+)"/g)].map((m) => m[1]));
  const ids = [...script.matchAll(/\$\("([\w-]+)"\)/g)]
    .map((m) => m[1])
    .filter((id) => !made.has(id));
  assert.ok(ids.length > 50);
  for (const id of ids) {
    const count = html.split(`id="${id}"`).length - 1;
    assert.equal(count, 1, `id ${id} appears ${count} times`);
  }
});

test("each page carries the configured policy, which admits its inline scripts by digest", () => {
  const config = JSON.parse(readFileSync(path.join(REPO, "config/app_config.json"), "utf8"));
  const policy = config.security.content_security_policy;
  const scriptSources = /script-src ([^;]*)/.exec(policy)[1].split(" ");
  for (const page of ["index.html", "error.html"]) {
    const html = read(page);
    assert.ok(html.includes(`content="${policy}"`), `${page} carries another policy`);
    for (const [, body] of html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)) {
      const digest = `'sha256-${createHash("sha256").update(body, "utf8").digest("base64")}'`;
      assert.ok(scriptSources.includes(digest), `${page}: inline script ${digest} not admitted`);
    }
  }
  // Exactly the error page's one script is admitted, so no other inline script can run.
  assert.equal(scriptSources.filter((source) => source.startsWith("'sha256-")).length, 1);
});
