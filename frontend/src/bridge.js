// The shell's bridge (window.__VORN_SHELL__) and every backend command the page calls. The
// page reaches the backend only through the wrappers of `command`.

export const shell = window.__VORN_SHELL__;

// Calls a backend command; a command without arguments is called without an object. A bridge
// that throws synchronously becomes a rejected promise like any failed command.
function invoke(cmd, args) {
  try {
    return args === undefined ? shell.invoke(cmd) : shell.invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

// Reports of page failures live with the page's error hooks, which must run before any other
// module; the views reach them here with the rest of the bridge.
export { reportJs } from "./failures.js";

// Every command the page calls, under its backend name; the views call these wrappers only.
export const command = {
  getPhotos: (folderId) => invoke("get_photos", { folderId }),
  search: (query, mode) => invoke("search", { query, mode }),
  searchFiles: (query) => invoke("search_files", { query }),
  getThumbnail: (path) => invoke("get_thumbnail", { path }),
  getLensList: () => invoke("get_lens_list"),
  getFolderTree: () => invoke("get_folder_tree"),
  findDuplicates: (scope) => invoke("find_duplicates", { scope }),
  computeRejectMetrics: () => invoke("compute_reject_metrics"),
  getFolders: () => invoke("get_folders"),
  addFolder: (path) => invoke("add_folder", { path }),
  removeFolder: (id) => invoke("remove_folder", { id }),
  scanFolders: () => invoke("scan_folders"),
  getAllTags: () => invoke("get_all_tags"),
  getFileTags: (fileId) => invoke("get_file_tags", { fileId }),
  updateTags: (fileId, tags) => invoke("update_tags", { fileId, tags }),
  setRating: (fileId, rating) => invoke("set_rating", { fileId, rating }),
  setRatingFiles: (fileIds, rating) => invoke("set_rating_files", { fileIds, rating }),
  addTagsToFiles: (fileIds, tags) => invoke("add_tags_to_files", { fileIds, tags }),
  clearTagsFromFiles: (fileIds) => invoke("clear_tags_from_files", { fileIds }),
  toggleColorTag: (fileIds, color) => invoke("toggle_color_tag", { fileIds, color }),
  exportFiles: (fileIds, destDir) => invoke("export_files", { fileIds, destDir }),
  deleteFiles: (fileIds) => invoke("delete_files", { fileIds }),
  revealInFolder: (path) => invoke("reveal_in_folder", { path }),
  setWallpaper: (path) => invoke("set_wallpaper", { path }),
  getCustomTags: () => invoke("get_custom_tags"),
  addCustomTag: (name, threshold) => invoke("add_custom_tag", { name, threshold }),
  deleteCustomTag: (id) => invoke("delete_custom_tag", { id }),
  clearAllTags: () => invoke("clear_all_tags"),
  runAiTagging: (tagIds) => invoke("run_ai_tagging", { tagIds }),
  getAiStatus: () => invoke("get_ai_status"),
  setAiProvider: (provider) => invoke("set_ai_provider", { provider }),
  getSetting: (key) => invoke("get_setting", { key }),
  setSetting: (key, value) => invoke("set_setting", { key, value }),
  setDebugMode: (enabled) => invoke("set_debug_mode", { enabled }),
  getLogs: (limit) => invoke("get_logs", { limit }),
  reportRenderer: (renderer) => invoke("report_renderer", { renderer }),
  clearCache: () => invoke("clear_cache"),
  restartApp: () => invoke("restart_app"),
  checkUpdate: () => invoke("check_update"),
};

// Reads a setting once; a missing value or a failed read gives the setting's default.
export async function settingOr(key, fallback) {
  try {
    const value = await command.getSetting(key);
    return typeof value === "string" ? value : fallback;
  } catch (error) {
    console.error(`get_setting ${key}:`, error);
    return fallback;
  }
}

