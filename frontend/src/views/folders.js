// The folders view: the library's folders with their photo counts, adding, removing and
// rescanning them.
import { onLanguageChange, t } from "../../i18n.js";
import { command, shell } from "../bridge.js";
import { confirmDialog } from "../confirm.js";
import { reactTo } from "../events.js";
import { el, switchView } from "../frame.js";
import { GRID_RECORDS } from "../grid/grid.js";
import { announce } from "../library.js";
import { $, alertError, element } from "../page.js";

const folderEl = {
  folderList: $("folder-list"),
  folderStatus: $("folder-status"),
  refreshFolders: $("btn-refresh"),
};

// The last get_folders answer; asked again only after something may have changed the folders.
let folderCache = null;
let folderDirty = true;

function markFoldersDirty() {
  folderDirty = true;
}

export async function loadFolders() {
  if (folderCache && !folderDirty) {
    renderFolders(folderCache);
    return;
  }
  try {
    folderCache = await command.getFolders();
  } catch (error) {
    console.error("get_folders:", error);
    return;
  }
  folderDirty = false;
  renderFolders(folderCache);
}

// The folder's photos leave the library; nothing on disk changes.
async function removeFolder(folder) {
  try {
    await command.removeFolder(folder.id);
  } catch (error) {
    console.error("remove_folder:", error);
    alertError(error);
    return;
  }
  markFoldersDirty();
  announce("folder-tree");
  loadFolders();
  GRID_RECORDS.photos.load();
}

function folderRow(folder) {
  const row = element("div", "folder-item");
  const info = element("div", "folder-item__info");
  const pathText = element("div", "folder-item__path", folder.path);
  pathText.title = folder.path;
  info.append(
    pathText,
    element("div", "folder-item__count", t("folders.count", { count: folder.photo_count })),
  );
  const remove = element("button", "btn btn--danger folder-item__remove", t("folders.remove"));
  remove.type = "button";
  // The ratings, labels and tags kept for the folder's photos go with it: ask first.
  remove.addEventListener("click", (event) => {
    event.stopPropagation();
    const message = t("folders.removeConfirm", { path: folder.path, count: folder.photo_count });
    confirmDialog(message, () => removeFolder(folder));
  });
  row.append(info, remove);
  // The photos view then lists only this folder, until its next plain reload.
  row.addEventListener("click", () => {
    switchView("photos");
    GRID_RECORDS.photos.showFolder(folder.id);
  });
  return row;
}

function renderFolders(folders) {
  folderEl.folderList.replaceChildren(
    ...(folders.length === 0
      ? [element("div", "empty", t("folders.empty"))]
      : folders.map(folderRow)),
  );
  folderEl.folderStatus.textContent = t("folders.status.count", { count: folders.length });
}

// Asks for a folder, adds it (the backend answers once the folder is scanned, so the lists are
// final then) and reloads the folder and photo lists.
export async function importFolderFlow() {
  try {
    const chosen = await shell.dialog.open({ directory: true, multiple: false });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    await command.addFolder(path);
    // No "scan-complete" follows an added folder, so the new photos' analysis is armed here.
    announce("new-photos");
    markFoldersDirty();
    announce("folder-tree");
    await loadFolders();
    await GRID_RECORDS.photos.load();
  } catch (error) {
    console.error("import folder:", error);
    alertError(error);
  }
}

// Rescans every folder; the backend answers when the scan is done.
async function refreshFolders() {
  folderEl.refreshFolders.disabled = true;
  try {
    await command.scanFolders();
    markFoldersDirty();
    await loadFolders();
    await GRID_RECORDS.photos.load();
  } catch (error) {
    console.error("scan_folders:", error);
  } finally {
    folderEl.refreshFolders.disabled = false;
  }
}

export function installFolders() {
  el.navFolders.addEventListener("click", () => {
    switchView("folders");
    loadFolders();
  });
  $("btn-add-folder").addEventListener("click", importFolderFlow);
  folderEl.refreshFolders.addEventListener("click", refreshFolders);
}


export function registerFoldersReactions() {
  // A finished scan changes the folders' counts; the list reloads once the photos grid has.
  reactTo("scan-complete", async (_payload, earlier) => {
    markFoldersDirty();
    await earlier;
    loadFolders();
  });

  onLanguageChange(() => {
    if (folderCache) renderFolders(folderCache);
  });
}
