// The custom tags view: the tags the AI may give photos, each with its threshold and photo
// count, adding and removing them, and running the AI tagging on the checked ones.
import { onLanguageChange, t } from "../../i18n.js";
import { command, reportJs } from "../bridge.js";
import { confirmDialog } from "../confirm.js";
import { num, reactTo } from "../events.js";
import { el, isVisible, switchView } from "../frame.js";
import { GRID_RECORDS } from "../grid/grid.js";
import { announce } from "../library.js";
import { $, alertError, element, errorText } from "../page.js";

const tagEl = {
  clearTags: $("btn-clear-tags"),
  runTagging: $("btn-run-tagging"),
  tagInput: $("tag-input"),
  tagThreshold: $("tag-threshold"),
  addTag: $("btn-add-tag"),
  tagList: $("tag-list"),
  taggingStatus: $("tagging-status"),
  taggingBadge: $("tagging-badge"),
  taggingTitle: $("tagging-title"),
  taggingFill: $("tagging-fill"),
  taggingCount: $("tagging-count"),
};

const DEFAULT_TAG_THRESHOLD = 0.06;
const TAGGING_HINT_MS = 6000;
// Ids of the custom tags checked for AI tagging; kept across redraws.
const selectedTagIds = new Set();
let taggingStatusTimer = null;

function showTaggingHint(text) {
  tagEl.taggingStatus.textContent = text;
  tagEl.taggingStatus.hidden = false;
  clearTimeout(taggingStatusTimer);
  taggingStatusTimer = setTimeout(() => {
    tagEl.taggingStatus.hidden = true;
  }, TAGGING_HINT_MS);
}

async function deleteTag(tag) {
  try {
    await command.deleteCustomTag(tag.id);
  } catch (error) {
    alertError(error);
    return;
  }
  selectedTagIds.delete(tag.id);
  renderTags();
  announce("tag-names");
}

function tagItem(tag) {
  const item = element("div", "tags__item");
  const check = element("input", "tags__check");
  check.type = "checkbox";
  check.checked = selectedTagIds.has(tag.id);
  check.addEventListener("change", () => {
    if (check.checked) selectedTagIds.add(tag.id);
    else selectedTagIds.delete(tag.id);
  });
  const meta =
    `${t("tags.tagThreshold")}: ${Number(tag.threshold).toFixed(2)} · ` +
    t("tags.tagCount", { count: tag.photo_count });
  const remove = element("button", "btn btn--danger tags__remove", t("tags.removeTag"));
  remove.type = "button";
  remove.addEventListener("click", () => deleteTag(tag));
  item.append(
    check,
    element("span", "tags__name", tag.name),
    element("span", "tags__meta", meta),
    remove,
  );
  return item;
}

async function renderTags() {
  let tags = [];
  try {
    tags = await command.getCustomTags();
  } catch (error) {
    reportJs("get-tags", error);
  }
  tagEl.tagList.replaceChildren(
    ...(tags.length === 0 ? [element("div", "tags__empty", t("tags.empty"))] : tags.map(tagItem)),
  );
}

// An unreadable or zero threshold falls back to the default; the backend checks the range.
function readTagThreshold() {
  const value = parseFloat(tagEl.tagThreshold.value);
  return Number.isFinite(value) && value !== 0 ? value : DEFAULT_TAG_THRESHOLD;
}

async function addTag() {
  const name = tagEl.tagInput.value.trim();
  if (!name) {
    alertError(t("tags.nameRequired"));
    return;
  }
  try {
    await command.addCustomTag(name, readTagThreshold());
  } catch (error) {
    alertError(error);
    return;
  }
  tagEl.tagInput.value = "";
  renderTags();
  announce("tag-names");
}

async function runTagging() {
  if (selectedTagIds.size === 0) {
    showTaggingHint(t("tags.selectFirst"));
    return;
  }
  try {
    const count = await command.runAiTagging([...selectedTagIds]);
    showTaggingHint(t("tags.runStarted", { count }));
  } catch (error) {
    if (errorText(error).includes("no tags defined")) {
      showTaggingHint(t("tags.runNoTags"));
    } else {
      alertError(error);
    }
  }
}

function confirmClearAllTags() {
  confirmDialog(t("tags.clearAllConfirm"), async () => {
    try {
      await command.clearAllTags();
    } catch (error) {
      alertError(error);
      return;
    }
    renderTags();
    announce("tag-names");
    if (isVisible("photos")) GRID_RECORDS.photos.load();
  });
}

export function installTags() {
  el.navTags.addEventListener("click", () => {
    switchView("tags");
    renderTags();
  });
  tagEl.addTag.addEventListener("click", addTag);
  tagEl.tagInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") addTag();
  });
  tagEl.runTagging.addEventListener("click", runTagging);
  tagEl.clearTags.addEventListener("click", confirmClearAllTags);
}

// The AI queue's last report, which the badge shows again in a newly chosen language.
let queueProgress = { done: 0, remaining: 0, tagging: false };

function renderTaggingBadge() {
  const { done, remaining, tagging } = queueProgress;
  tagEl.taggingTitle.textContent = t(tagging ? "tagging.badge" : "tagging.indexing");
  tagEl.taggingCount.textContent = t(tagging ? "tagging.remaining" : "tagging.indexingRemaining", {
    count: remaining,
  });
  tagEl.taggingFill.style.width = `${Math.round((done / (done + remaining)) * 100)}%`;
}

export function registerTagsReactions() {
  // The badge shows the AI queue's progress; once the queue is done the tags' counts are redrawn.
  reactTo("ai-queue-status", (payload) => {
    queueProgress = {
      done: num(payload.done),
      remaining: num(payload.remaining),
      tagging: payload.tagging === true,
    };
    if (queueProgress.remaining <= 0) {
      tagEl.taggingBadge.hidden = true;
      renderTags();
      return;
    }
    renderTaggingBadge();
    tagEl.taggingBadge.hidden = false;
  });

  onLanguageChange(() => {
    renderTags();
    if (!tagEl.taggingBadge.hidden) renderTaggingBadge();
  });
}
