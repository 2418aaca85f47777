// Thumbnails of the grids' cards: one queue for the whole page, served from the front, at most
// four calls at once. The cache maps a photo path to its thumbnail URL, or to "" when there is
// none.
import { command, reportJs, shell } from "../bridge.js";
import { element } from "../page.js";

const THUMB_MAX_INFLIGHT = 4;

let thumbQueue = [];
let thumbInFlight = 0;
const thumbSrcCache = new Map();

export function showPlaceholder(img, photo) {
  if (!img.isConnected) return;
  const area = img.parentElement;
  const name = element("span", "card__thumb-name", photo.filename);
  area.classList.add("card__thumb--placeholder");
  img.replaceWith(name);
}

// Queues a thumbnail request at the front; true when a new request was queued. A card already
// served gets its image from the cache; one already queued is moved to the front, except for the
// first screen, which keeps its top-down order.
export function enqueueThumb(img, photo) {
  if (thumbSrcCache.has(photo.path)) {
    const url = thumbSrcCache.get(photo.path);
    if (url) img.src = url;
    else showPlaceholder(img, photo);
    return false;
  }
  const queued = thumbQueue.findIndex((request) => request.photo.path === photo.path);
  if (queued >= 0) {
    if (!img._initial) thumbQueue.unshift(...thumbQueue.splice(queued, 1));
    return false;
  }
  if (img._initial) return false;
  thumbQueue.unshift({ img, photo });
  return true;
}

export function setThumb(img, photo) {
  if (enqueueThumb(img, photo)) pumpThumbs();
}

export function thumbnailUrl(path) {
  try {
    return shell.convertFileSrc(path) || "";
  } catch {
    return "";
  }
}

export function pumpThumbs() {
  while (thumbInFlight < THUMB_MAX_INFLIGHT && thumbQueue.length > 0) {
    const { img, photo } = thumbQueue.shift();
    thumbInFlight += 1;
    command.getThumbnail(photo.path)
      .then(
        (answer) => {
          // An empty answer: the backend could not make one; the photo itself is never shown.
          const url = answer ? thumbnailUrl(answer) : "";
          thumbSrcCache.set(photo.path, url);
          if (!answer) showPlaceholder(img, photo);
          else if (url && img.isConnected) img.src = url;
        },
        (error) => {
          thumbSrcCache.set(photo.path, "");
          showPlaceholder(img, photo);
          reportJs("thumb-fail", `${photo.path}: ${error}`);
        },
      )
      .finally(() => {
        thumbInFlight -= 1;
        pumpThumbs();
      });
  }
}

// The cached thumbnail URL of `path` ("" or undefined when there is none), and a new one.
export const cachedThumbnail = (path) => thumbSrcCache.get(path);
export const rememberThumbnail = (path, url) => thumbSrcCache.set(path, url);

// Every card asks for its thumbnail again.
export function forgetThumbnails() {
  thumbSrcCache.clear();
}

// Cards entering the band around the viewport ask for their thumbnails, the latest first.
const thumbObserver = new IntersectionObserver(
  (entries) => {
    for (const entry of [...entries].reverse()) {
      const area = entry.target;
      if (entry.isIntersecting && area._img && area._photo) setThumb(area._img, area._photo);
    }
  },
  { root: null, rootMargin: "300px" },
);

export function observeThumb(area) {
  thumbObserver.observe(area);
}

// Drops the requests and observation of `grid`'s cards; the other grids keep theirs.
export function forgetGrid(grid) {
  thumbQueue = thumbQueue.filter((request) => !grid.contains(request.img));
  for (const area of grid.querySelectorAll(".card__thumb")) thumbObserver.unobserve(area);
}
