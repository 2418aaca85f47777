// The preview panel of a photo: its name and details, the thumbnail at once and the full image
// once it has loaded.
import { t } from "../../../i18n.js";
import { command } from "../../bridge.js";
import { cachedThumbnail, rememberThumbnail, thumbnailUrl } from "../../grid/thumbnails.js";
import { $, element } from "../../page.js";

const previewEl = {
  previewOverlay: $("preview-overlay"),
  previewClose: $("preview-close"),
  previewName: $("preview-name"),
  previewImg: $("preview-img"),
  previewError: $("preview-error"),
  previewMeta: $("preview-meta"),
};

const formatSize = (bytes) => {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${bytes} B`;
};
const formatFocal = (f) => (Number.isInteger(f) ? String(f) : f.toFixed(1));

// The preview panel: the thumbnail at once, the full image once it has loaded. Each opening
// counts: an answer that arrives for an earlier opening, even of the same photo, is dropped.
export const preview = {
  photo: null,
  opening: 0,
  thumbShown: false,

  // Whether the preview still shows the opening numbered `opening`.
  current(opening) {
    return this.photo !== null && this.opening === opening;
  },

  open(photo) {
    this.photo = photo;
    const opening = ++this.opening;
    previewEl.previewName.textContent = photo.filename;
    previewEl.previewName.title = photo.path;
    const lines = [`${photo.filename} · ${formatSize(photo.size || 0)}`];
    if (photo.lens && photo.lens !== "----") lines.push(t("preview.lens", { lens: photo.lens }));
    if (typeof photo.focal_length === "number") {
      lines.push(t("preview.focal", { focal: formatFocal(photo.focal_length) }));
    }
    previewEl.previewMeta.replaceChildren(
      ...lines.map((line) => element("div", "preview__line", line)),
    );
    previewEl.previewError.hidden = true;
    previewEl.previewImg.hidden = false;
    previewEl.previewImg.removeAttribute("src");
    this.thumbShown = false;
    this.fullShown = false;
    this.fullFailed = false;
    previewEl.previewImg.onerror = () => this.failUnlessThumbnail();
    previewEl.previewOverlay.hidden = false;
    this.showThumbnail(photo, opening);
    this.loadFull(photo, opening);
  },

  async showThumbnail(photo, opening) {
    let url = cachedThumbnail(photo.path);
    if (!url) {
      let answer;
      try {
        answer = await command.getThumbnail(photo.path);
      } catch {
        return;
      }
      if (!answer) return;
      url = thumbnailUrl(answer);
      if (!url) return;
      rememberThumbnail(photo.path, url);
    }
    if (!this.current(opening) || this.fullShown) return;
    this.thumbShown = true;
    previewEl.previewError.hidden = true;
    previewEl.previewImg.hidden = false;
    previewEl.previewImg.src = url;
    this.noteThumbnailOnly();
  },

  failUnlessThumbnail() {
    if (this.thumbShown) return;
    previewEl.previewError.hidden = false;
    previewEl.previewImg.hidden = true;
  },

  // A thumbnail standing in for a full image that could not be shown (a file the page may not
  // read, such as a link to a photo outside the library folders, or one the browser cannot
  // decode) must not pass for the photo itself.
  noteThumbnailOnly() {
    if (!this.thumbShown || !this.fullFailed) return;
    if (previewEl.previewMeta.querySelector(".preview__note")) return;
    previewEl.previewMeta.appendChild(element("div", "preview__note", t("preview.thumbnailOnly")));
  },

  loadFull(photo, opening) {
    const url = thumbnailUrl(photo.path);
    if (!url) return;
    const full = new Image();
    // The full image loads off screen: its failure is seen here, not by the image shown.
    full.onerror = () => {
      if (!this.current(opening)) return;
      this.fullFailed = true;
      this.failUnlessThumbnail();
      this.noteThumbnailOnly();
    };
    full.onload = () => {
      if (!this.current(opening)) return;
      this.fullShown = true;
      previewEl.previewImg.src = url;
      if (full.naturalWidth && full.naturalHeight) {
        const text = t("preview.resolution", {
          width: full.naturalWidth,
          height: full.naturalHeight,
        });
        previewEl.previewMeta.appendChild(element("div", "preview__res", text));
      }
    };
    full.src = url;
  },

  close() {
    this.photo = null;
    this.thumbShown = false;
    this.fullShown = false;
    this.fullFailed = false;
    previewEl.previewOverlay.hidden = true;
    previewEl.previewImg.onerror = null;
    previewEl.previewImg.removeAttribute("src");
  },
};

export function closePreview() {
  preview.close();
}

export const previewOpen = () => !previewEl.previewOverlay.hidden;

export function installPreview() {
  previewEl.previewClose.addEventListener("click", closePreview);
}
