// Static checks of the page's modules (frontend/src, bundled into app.js by the build): each
// imports only from its own layer or the layers below, and no view imports another view.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../frontend/src");

// Layers from the bottom up; the texts (../i18n.js and the language module) lie below them all.
function layerOf(module) {
  if (module.startsWith("../")) return 0;
  if (module.startsWith("grid/") || module === "confirm.js") return 2;
  if (module.startsWith("views/")) return 3;
  if (module.startsWith("chrome/")) return 4;
  if (module === "main.js" || module === "language.js") return 5;
  return 1;
}

// "views/photos/batch.js" and "views/rejects.js" belong to the views "photos" and "rejects".
const viewOf = (module) => module.split("/")[1].replace(/\.js$/, "");

const modules = readdirSync(SRC, { recursive: true }).filter((name) => name.endsWith(".js"));

function importsOf(module) {
  const text = readFileSync(path.join(SRC, module), "utf8");
  return [...text.matchAll(/^(?:import|\}) .*from "([^"]+)";$/gm)].map((m) =>
    path.posix.normalize(path.posix.join(path.posix.dirname(module), m[1])),
  );
}

test("the page's modules import only from their own layer or below, and never another view", () => {
  assert.ok(modules.length > 20, `only ${modules.length} modules found`);
  const wrong = [];
  for (const module of modules) {
    for (const target of importsOf(module)) {
      if (layerOf(target) > layerOf(module)) wrong.push(`${module} -> ${target} (layer above)`);
      const bothViews = layerOf(module) === 3 && layerOf(target) === 3;
      if (bothViews && viewOf(module) !== viewOf(target)) wrong.push(`${module} -> ${target}`);
    }
  }
  assert.deepEqual(wrong, []);
});
