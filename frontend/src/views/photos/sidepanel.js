// The photos view's side panel, opened from the icon bar: the folder tree that scopes the
// grids, the quick-tag and quick-colour tools, and the eraser, which has no panel.
import { t } from "../../../i18n.js";
import { command, reportJs } from "../../bridge.js";
import { GRID_VIEWS, isVisible, onViewSwitch } from "../../frame.js";
import { COLOR_ORDER, colorDot } from "../../grid/colors.js";
import { folderScope, setFolderScope } from "../../grid/filters.js";
import { GRID_RECORDS } from "../../grid/grid.js";
import { follow } from "../../library.js";
import { $, element, readStorage, writeStorage } from "../../page.js";

const panelEl = {
  panelTree: $("btn-panel-tree"),
  panelTag: $("btn-panel-tag"),
  panelColors: $("btn-panel-colors"),
  panelEraser: $("btn-panel-eraser"),
  sidePanel: $("side-panel"),
  panelResizer: $("panel-resizer"),
};

const SIDE_PANEL_WIDTH_KEY = "vorn-sidepanel-w";
const SIDE_PANEL_MIN_WIDTH = 120;
const SIDE_PANEL_MAX_WIDTH = 560;
let sidePanelBtn = null; // the icon-bar button whose panel is open
export let sideMode = null; // null, "tree", "tags", "colors" or "eraser"
export let sideTag = null;
export let sideColor = null;
let sidePanelWidth = readPanelWidth();
let treeCache = null;
const treeExpanded = new Set();

function readPanelWidth() {
  const stored = Number.parseInt(readStorage(SIDE_PANEL_WIDTH_KEY), 10);
  return Number.isFinite(stored) ? stored : 190;
}

function closePanelBox() {
  panelEl.sidePanel.classList.remove("sidepanel--open");
  panelEl.panelResizer.classList.remove("panel-resizer--on");
  if (sidePanelBtn) sidePanelBtn.classList.remove("iconbar__btn--active");
  sidePanelBtn = null;
}

// Leaving the grid views for the view `name` closes the panel and ends its mode; the scope and
// choices stay.
function leaveGridViews(name) {
  if (GRID_VIEWS.includes(name)) return;
  closePanelBox();
  panelEl.panelEraser.classList.remove("iconbar__btn--active");
  sideMode = null;
}

function toggleSidePanel(btn, mode) {
  if (sideMode === "eraser") panelEl.panelEraser.classList.remove("iconbar__btn--active");
  if (btn === sidePanelBtn) {
    closePanelBox();
    sideMode = null;
    return;
  }
  if (sidePanelBtn) sidePanelBtn.classList.remove("iconbar__btn--active");
  panelEl.sidePanel.classList.add("sidepanel--open");
  panelEl.sidePanel.style.setProperty("--sp-w", `${sidePanelWidth}px`);
  panelEl.panelResizer.classList.add("panel-resizer--on");
  btn.classList.add("iconbar__btn--active");
  sidePanelBtn = btn;
  sideMode = mode;
  renderSidePanel(mode);
}

// The eraser has no panel: it closes an open one.
function toggleEraser() {
  if (sideMode === "eraser") {
    panelEl.panelEraser.classList.remove("iconbar__btn--active");
    sideMode = null;
    return;
  }
  closePanelBox();
  sideMode = "eraser";
  panelEl.panelEraser.classList.add("iconbar__btn--active");
}

function sideItem(text, active, onClick) {
  const item = element("button", "sidepanel__item", text);
  item.type = "button";
  item.classList.toggle("sidepanel__item--active", active);
  item.addEventListener("click", onClick);
  return item;
}

// Each render counts; one whose answer arrives after a later render began draws nothing, so a
// quick switch of modes never mixes two panels.
let sidePanelRound = 0;

async function renderSidePanel(mode) {
  const round = ++sidePanelRound;
  const superseded = () => round !== sidePanelRound;
  panelEl.sidePanel.replaceChildren();
  if (mode === "tags") {
    let names;
    try {
      names = await command.getAllTags();
    } catch (error) {
      reportJs("side-tags", error);
      names = [];
    }
    if (superseded()) return;
    if (names.length === 0) {
      panelEl.sidePanel.replaceChildren(element("div", "sidepanel__empty", t("sidepanel.noTags")));
      return;
    }
    panelEl.sidePanel.replaceChildren(
      ...names.map((name) => {
        const item = sideItem(name, name === sideTag, () => {
          sideTag = sideTag === name ? null : name;
          renderSidePanel("tags");
        });
        item.title = name;
        return item;
      }),
    );
  } else if (mode === "colors") {
    panelEl.sidePanel.replaceChildren(
      ...COLOR_ORDER.map((color) => {
        const item = sideItem("", color === sideColor, () => {
          sideColor = sideColor === color ? null : color;
          renderSidePanel("colors");
        });
        item.append(colorDot(color), element("span", "sidepanel__label", t(`colors.${color}`)));
        return item;
      }),
    );
  } else if (mode === "tree") {
    await renderTree(superseded);
  }
}

function chooseScope(scope) {
  setFolderScope(scope);
  syncTreeIcon();
  GRID_RECORDS.photos.load();
  if (isVisible("duplicates")) GRID_RECORDS.duplicates.load();
  renderSidePanel("tree");
}

// A root is named by its whole path, which differs from its neighbours' at the end: a long one
// is cut at the start so that its last folders stay in view.
function rootLabel(path) {
  const label = element("span", "sidepanel__label sidepanel__label--root");
  const text = element("span", "", path);
  text.dir = "ltr";
  label.appendChild(text);
  return label;
}

function treeNode(node, depth) {
  const nodes = [];
  const row = element("div", "sidepanel__row");
  const children = node.children || [];
  const expanded = treeExpanded.has(node.path);
  let kids = null;
  if (children.length > 0) {
    const tri = element("button", "sidepanel__tri", "▶");
    tri.type = "button";
    tri.classList.toggle("sidepanel__tri--open", expanded);
    tri.title = t(expanded ? "sidepanel.collapse" : "sidepanel.expand");
    tri.addEventListener("click", (event) => {
      event.stopPropagation();
      const open = kids.hidden;
      kids.hidden = !open;
      tri.classList.toggle("sidepanel__tri--open", open);
      tri.title = t(open ? "sidepanel.collapse" : "sidepanel.expand");
      if (open) treeExpanded.add(node.path);
      else treeExpanded.delete(node.path);
    });
    row.appendChild(tri);
  } else {
    row.appendChild(element("span", "sidepanel__tri-spacer"));
  }
  const active = folderScope !== null && folderScope.path === node.path;
  const item = sideItem("", active, () => chooseScope({ rootId: node.root_id, path: node.path }));
  item.classList.add("sidepanel__item--tree");
  item.style.paddingLeft = `${4 + 10 * depth}px`;
  item.title = node.path;
  const label = depth === 0 ? rootLabel(node.name) : element("span", "sidepanel__label", node.name);
  item.appendChild(label);
  if (node.count > 0) {
    const count = element("span", "sidepanel__count", String(node.count));
    count.title = t("folders.count", { count: node.count });
    item.appendChild(count);
  }
  row.appendChild(item);
  nodes.push(row);
  if (children.length > 0) {
    kids = element("div", "sidepanel__kids");
    kids.hidden = !expanded;
    for (const child of children) kids.append(...treeNode(child, depth + 1));
    nodes.push(kids);
  }
  return nodes;
}

async function renderTree(superseded) {
  const all = sideItem(t("sidepanel.all"), folderScope === null, () => chooseScope(null));
  panelEl.sidePanel.replaceChildren(all);
  if (treeCache === null) {
    try {
      treeCache = await command.getFolderTree();
    } catch (error) {
      reportJs("side-tree", error);
      return;
    }
  }
  if (superseded()) return;
  for (const root of treeCache) panelEl.sidePanel.append(...treeNode(root, 0));
}

// Drops the cached tree; an open tree panel is drawn again (its expansion stays).
export function markTreeDirty() {
  treeCache = null;
  if (sideMode === "tree" && sidePanelBtn) renderSidePanel("tree");
}

// The quick-tag panel lists every tag name: each change of that list redraws an open one.
export function tagNamesChanged() {
  if (sideMode === "tags" && sidePanelBtn) renderSidePanel("tags");
}

function syncTreeIcon() {
  panelEl.panelTree.classList.toggle("iconbar__btn--scoped", folderScope !== null);
}

function installPanelResizer() {
  panelEl.panelResizer.addEventListener("mousedown", (event) => {
    if (!panelEl.sidePanel.classList.contains("sidepanel--open")) return;
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const startWidth = sidePanelWidth;
    panelEl.sidePanel.classList.add("sidepanel--resizing");
    const move = (e) => {
      const width = startWidth + e.clientX - startX;
      sidePanelWidth = Math.min(Math.max(width, SIDE_PANEL_MIN_WIDTH), SIDE_PANEL_MAX_WIDTH);
      panelEl.sidePanel.style.setProperty("--sp-w", `${sidePanelWidth}px`);
    };
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      panelEl.sidePanel.classList.remove("sidepanel--resizing");
      writeStorage(SIDE_PANEL_WIDTH_KEY, String(sidePanelWidth));
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  });
}

export function installSidePanel() {
  panelEl.panelTree.addEventListener("click", () => toggleSidePanel(panelEl.panelTree, "tree"));
  panelEl.panelTag.addEventListener("click", () => toggleSidePanel(panelEl.panelTag, "tags"));
  panelEl.panelColors.addEventListener("click", () =>
    toggleSidePanel(panelEl.panelColors, "colors"),
  );
  panelEl.panelEraser.addEventListener("click", toggleEraser);
  installPanelResizer();
  onViewSwitch(leaveGridViews);
  follow("folder-tree", markTreeDirty);
  follow("tag-names", tagNamesChanged);
}
