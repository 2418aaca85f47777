// The photos view's search: by file name, or by description or tag through the AI, run a
// moment after typing pauses. Results always go to the photos grid.
import { t } from "../../../i18n.js";
import { command } from "../../bridge.js";
import { applyFilters, inFolderScope, SEARCH_DELAY_MS } from "../../grid/filters.js";
import { GRID_RECORDS, renderPhotos, setAllPhotos } from "../../grid/grid.js";
import { $, errorText } from "../../page.js";

const searchEl = {
  searchInput: $("search-input"),
  semanticInput: $("semantic-search-input"),
  searchMode: $("search-mode"),
  photoStatus: $("photo-status"),
};

let searchTimer = null;

export const photoSearchActive = () =>
  searchEl.searchInput.value.trim() !== "" || searchEl.semanticInput.value.trim() !== "";

// Empties both search boxes, without a search.
export function clearSearch() {
  searchEl.searchInput.value = "";
  searchEl.semanticInput.value = "";
}

function scheduleSearch() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(runSearch, SEARCH_DELAY_MS);
}

// Search results always go to the photos grid, with a fresh scroll position.
function showSearchResult(photos) {
  const scoped = inFolderScope(photos);
  setAllPhotos(scoped);
  renderPhotos(applyFilters(scoped), { scrollTop: 0 }, GRID_RECORDS.photos);
}

export async function runSearch() {
  const text = searchEl.semanticInput.value.trim();
  const name = searchEl.searchInput.value.trim();
  const mode = searchEl.searchMode.value;
  if (text !== "") {
    let photos;
    try {
      photos = await command.search(text, mode);
    } catch (error) {
      console.error("search:", error);
      const notReady = mode === "semantic" && errorText(error).includes("not ready");
      // The empty grid says why the AI cannot search instead of suggesting to add photos.
      const emptyText = notReady ? await aiNotReadyText() : undefined;
      renderPhotos([], { scrollTop: 0, emptyText }, GRID_RECORDS.photos);
      let status = "search.tag.error";
      if (mode === "semantic") {
        status = notReady ? "search.semantic.unavailable" : "search.semantic.error";
      }
      searchEl.photoStatus.textContent = t(status);
      return;
    }
    showSearchResult(photos);
  } else if (name === "") {
    await GRID_RECORDS.photos.load();
  } else {
    try {
      showSearchResult(await command.searchFiles(name));
    } catch (error) {
      console.error("search_files:", error);
    }
  }
}

// Why the AI cannot search, from the model status: still loading, or the models' error together
// with what the user can do about it.
async function aiNotReadyText() {
  let status = "";
  try {
    status = String(await command.getAiStatus());
  } catch (error) {
    console.error("get_ai_status:", error);
  }
  if (!status.startsWith("degraded")) {
    return t("search.semantic.notReady", { reason: t("search.semantic.loading") });
  }
  const reason = status.replace(/^degraded:\s*/, "");
  return `${t("search.semantic.notReady", { reason })}\n${t("settings.modelErrorHint")}`;
}

export function installSearch() {
  for (const input of [searchEl.searchInput, searchEl.semanticInput]) {
    input.addEventListener("input", scheduleSearch);
  }
  searchEl.searchMode.addEventListener("change", scheduleSearch);
}
