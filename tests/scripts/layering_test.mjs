// The layering rules of docs/ARCHITECTURE.md, checked on the sources: each folder of src/
// includes only from itself, the layers below it and, within its layer, the folders it builds
// on; each page module (frontend/src) imports only from its own layer or below, and never a
// module of another view; neither the folders' include graph nor the modules' import graph has
// a circle. Every broken rule is printed as FILE:LINE, the line and the rule it breaks.
//
//   node tests/scripts/layering_test.mjs REPO
//
// A new folder or page folder goes into the tables below; a new top-level page module is a
// page helper unless a table says otherwise.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";

// The C++ layers from the bottom up, as folders of src/. A folder includes from itself, from
// the folders of the layers below, and from the folders of its own layer it builds on.
const CPP_LAYERS = [
  ["utils"],
  ["image", "db"],
  ["platform", "scanner", "update", "ai", "ai/tokenizer"],
  ["watcher"],
  ["library"],
  ["main"],
  ["shell/common", "shell/webkit", "shell/loopback"],
];
const CPP_BUILDS_ON = {
  ai: ["ai/tokenizer"],
  "shell/webkit": ["shell/common"],
  "shell/loopback": ["shell/common"],
};

// The page's layers from the bottom up. A module (its path below frontend/src) is in the first
// layer with a prefix it starts with ("grid/") or a name it is ("confirm.js"); paths above
// frontend/src are the texts; other top-level modules are page helpers.
const PAGE_LAYERS = [
  { name: "texts", prefixes: ["../"] },
  { name: "page", prefixes: [] },
  { name: "shared grid", prefixes: ["grid/", "confirm.js"] },
  { name: "views", prefixes: ["views/"] },
  { name: "window", prefixes: ["chrome/"] },
  { name: "start", prefixes: ["main.js", "language.js"] },
];
const PAGE_HELPERS = "page";
const VIEWS_LAYER = "views";

const lineOf = (text, index) => text.slice(0, index).split("\n").length;

// --- the C++ half ---------------------------------------------------------------------------

function cppLayerOf(folder) {
  const layer = CPP_LAYERS.findIndex((folders) => folders.includes(folder));
  return layer < 0 ? null : layer;
}

// Every quoted include of src's files as {from, to, file, line, text}: `to` is the folder of the
// included file; a name without a folder is its includer's own (or made by the build beside it).
function cppIncludes(files) {
  const edges = [];
  for (const { file, text } of files) {
    const from = path.posix.dirname(file);
    for (const match of text.matchAll(/^#include "([^"]+)"/gm)) {
      const target = match[1];
      const to = target.includes("/") ? path.posix.dirname(target) : from;
      edges.push({ from, to, file: `src/${file}`, line: lineOf(text, match.index), text: match[0] });
    }
  }
  return edges;
}

function cppProblems(edges) {
  const problems = [];
  const unplaced = new Set();
  for (const edge of edges) {
    if (edge.from === edge.to) continue;
    const from = cppLayerOf(edge.from);
    const to = cppLayerOf(edge.to);
    for (const [folder, layer] of [[edge.from, from], [edge.to, to]]) {
      if (layer === null && !unplaced.has(folder)) {
        unplaced.add(folder);
        problems.push(`${edge.file}:${edge.line}: ${edge.text}: src/${folder} has no layer ` +
          "(place it in CPP_LAYERS of tests/scripts/layering_test.mjs)");
      }
    }
    if (from === null || to === null || to < from) continue;
    if (to === from && (CPP_BUILDS_ON[edge.from] ?? []).includes(edge.to)) continue;
    const rule = to === from
      ? `${edge.from} includes ${edge.to} of its own layer ${from + 1}, which it does not build on`
      : `${edge.from} (layer ${from + 1}) includes ${edge.to} (layer ${to + 1}), above it`;
    problems.push(`${edge.file}:${edge.line}: ${edge.text}: ${rule}`);
  }
  return problems;
}

// --- the page half --------------------------------------------------------------------------

function pageLayerOf(module) {
  const layer = PAGE_LAYERS.findIndex(({ prefixes }) =>
    prefixes.some((prefix) => (prefix.endsWith("/") ? module.startsWith(prefix) : module === prefix)),
  );
  if (layer >= 0) return layer;
  return module.includes("/") ? null : PAGE_LAYERS.findIndex(({ name }) => name === PAGE_HELPERS);
}

// "views/photos/batch.js" and "views/rejects.js" belong to the views "photos" and "rejects".
const viewOf = (module) => module.split("/")[1].replace(/\.js$/, "");

// Every static import and re-export of the modules as {from, to, file, line, text}, `to`
// resolved to a path below frontend/src ("../i18n.js" lies above it).
function pageImports(modules) {
  const edges = [];
  const statement = /^(?:import\s+"([^"]+)"|(?:import|export)\s[^;"]*?\sfrom\s+"([^"]+)")/gm;
  for (const { file, text } of modules) {
    for (const match of text.matchAll(statement)) {
      const target = match[1] ?? match[2];
      const to = path.posix.normalize(path.posix.join(path.posix.dirname(file), target));
      const line = lineOf(text, match.index);
      edges.push({ from: file, to, file: `frontend/src/${file}`, line, text: text.split("\n")[line - 1] });
    }
  }
  return edges;
}

function pageProblems(edges) {
  const problems = [];
  const unplaced = new Set();
  const views = PAGE_LAYERS.findIndex(({ name }) => name === VIEWS_LAYER);
  for (const edge of edges) {
    const from = pageLayerOf(edge.from);
    const to = pageLayerOf(edge.to);
    for (const [module, layer] of [[edge.from, from], [edge.to, to]]) {
      if (layer === null && !unplaced.has(module)) {
        unplaced.add(module);
        problems.push(`${edge.file}:${edge.line}: ${edge.text}: ${module} has no layer ` +
          "(place its folder in PAGE_LAYERS of tests/scripts/layering_test.mjs)");
      }
    }
    if (from === null || to === null) continue;
    if (to > from) {
      problems.push(`${edge.file}:${edge.line}: ${edge.text}: ${edge.from} ` +
        `(${PAGE_LAYERS[from].name}) imports ${edge.to} (${PAGE_LAYERS[to].name}), above it`);
    } else if (from === views && to === views && viewOf(edge.from) !== viewOf(edge.to)) {
      problems.push(`${edge.file}:${edge.line}: ${edge.text}: the ${viewOf(edge.from)} view ` +
        `imports ${edge.to} of the ${viewOf(edge.to)} view`);
    }
  }
  return problems;
}

// --- circles --------------------------------------------------------------------------------

// The circles of the graph of `edges` (nodes `from` -> `to`, an edge to itself left out): one
// per strongly connected group of nodes, each printed as the lines that close it.
function circles(edges, what) {
  const next = new Map();
  for (const edge of edges) {
    if (edge.from === edge.to) continue;
    if (!next.has(edge.from)) next.set(edge.from, new Map());
    if (!next.get(edge.from).has(edge.to)) next.get(edge.from).set(edge.to, edge);
  }
  // Tarjan's strongly connected components.
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  let counter = 0;
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const to of next.get(node)?.keys() ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node), index.get(to)));
      }
    }
    if (low.get(node) === index.get(node)) {
      const group = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1) groups.push(new Set(group));
    }
  };
  for (const node of [...next.keys()].sort()) if (!index.has(node)) visit(node);

  return groups.map((group) => {
    // A shortest way back to the group's first node, through the group only.
    const start = [...group].sort()[0];
    const cameBy = new Map();
    const queue = [start];
    while (queue.length > 0 && !cameBy.has(start)) {
      const node = queue.shift();
      for (const [to, edge] of next.get(node) ?? []) {
        if (group.has(to) && !cameBy.has(to)) {
          cameBy.set(to, edge);
          queue.push(to);
        }
      }
    }
    const loop = [];
    for (let node = start; loop.length === 0 || node !== start; node = cameBy.get(node).from) {
      loop.unshift(cameBy.get(node));
    }
    const names = [start, ...loop.map((edge) => edge.to)].join(" -> ");
    return `${what} circle ${names}:\n` +
      loop.map((edge) => `  ${edge.file}:${edge.line}: ${edge.text}`).join("\n");
  });
}

// --- the run --------------------------------------------------------------------------------

function sources(root, keep) {
  return readdirSync(root, { recursive: true })
    .filter(keep)
    .sort()
    .map((file) => ({ file: file.split(path.sep).join("/"), text: readFileSync(path.join(root, file), "utf8") }));
}

function check(cppFiles, pageModules) {
  const includes = cppIncludes(cppFiles);
  const imports = pageImports(pageModules);
  const cppCircles = circles(includes, "include");
  const pageCircles = circles(imports, "import");
  return {
    problems: [...cppProblems(includes), ...cppCircles, ...pageProblems(imports), ...pageCircles],
    summary:
      `src: ${cppFiles.length} files, ${includes.filter((e) => e.from !== e.to).length} ` +
      `includes across folders, ${cppCircles.length} circles; frontend/src: ` +
      `${pageModules.length} modules, ${imports.length} imports, ${pageCircles.length} circles`,
  };
}

// The checker on made-up trees, so that a rule it stops seeing fails here.
function selfCheck() {
  const cpp = (file, ...includes) => ({ file, text: includes.map((i) => `#include "${i}"\n`).join("") });
  const js = (file, ...imports) => ({ file, text: imports.join("\n") + "\n" });
  const cases = [
    { cpp: [cpp("db/a.cpp", "utils/x.h", "b.h"), cpp("ai/e.cpp", "ai/tokenizer/t.h")], page: [], found: [] },
    { cpp: [cpp("utils/x.cpp", "db/a.h")], page: [], found: ["src/utils/x.cpp:1: ", "above it"] },
    { cpp: [cpp("ai/e.cpp", "", "scanner/s.h")], page: [], found: ["src/ai/e.cpp:2: ", "does not build on"] },
    { cpp: [cpp("ai/tokenizer/t.cpp", "ai/e.h"), cpp("ai/e.cpp", "ai/tokenizer/t.h")], page: [],
      found: ["ai -> ai/tokenizer -> ai", "src/ai/tokenizer/t.cpp:1: "] },
    { cpp: [cpp("gui/w.cpp", "utils/x.h")], page: [], found: ["src/gui has no layer"] },
    { cpp: [], page: [js("grid/a.js", 'import { b } from "./b.js";'),
      js("grid/b.js", "// the other half", 'export {\n  a,\n} from "./a.js";')],
      found: ["import circle grid/a.js -> grid/b.js -> grid/a.js", "frontend/src/grid/b.js:2: export {"] },
    { cpp: [], page: [js("page.js", 'import "./views/tags.js";')], found: ["page.js:1: ", "(views), above it"] },
    { cpp: [], page: [js("views/photos/a.js", 'import { x } from "../rejects.js";')],
      found: ["the photos view imports views/rejects.js of the rejects view"] },
    { cpp: [], page: [js("views/photos/a.js", 'import { t } from "../../../i18n.js";', 'import { y } from "./b.js";'),
      js("views/photos/b.js", 'export const s = "from";')], found: [] },
  ];
  const failures = [];
  for (const [n, c] of cases.entries()) {
    const { problems } = check(c.cpp, c.page);
    const text = problems.join("\n");
    const ok = c.found.length === 0 ? problems.length === 0 : c.found.every((part) => text.includes(part));
    if (!ok) failures.push(`self-check case ${n}: expected ${JSON.stringify(c.found)}, found:\n${text}`);
  }
  return failures;
}

const repo = process.argv[2];
if (!repo) {
  console.error("usage: node layering_test.mjs REPO");
  process.exit(2);
}
const selfFailures = selfCheck();
const cppFiles = sources(path.join(repo, "src"), (file) => /\.(cpp|h)$/.test(file));
const pageModules = sources(path.join(repo, "frontend/src"), (file) => file.endsWith(".js"));
const { problems, summary } = check(cppFiles, pageModules);
for (const line of [...selfFailures, ...problems]) console.error(line);
console.log(summary);
if (cppFiles.length < 100 || pageModules.length < 20) {
  console.error(`too few sources found under ${repo}: the check looks in the wrong place`);
  process.exit(1);
}
process.exit(selfFailures.length + problems.length > 0 ? 1 : 0);
