// The cards of the grids: a photo's thumbnail, stars, colour dots and tag line, kept in step
// with the photo's working copy. What a click, a star or the edit button does is the photos
// view's, set once with setCardActions.
import { t } from "../../i18n.js";
import { reportJs } from "../bridge.js";
import { element } from "../page.js";
import { COLOR_HEX } from "./colors.js";
import { bandJustEnded, selectedIds, selectMode, toggleSelect } from "./selection.js";
import { observeThumb, setThumb, showPlaceholder } from "./thumbnails.js";

// Whether cards show their AI score; the settings' debug switch sets it.
let showScores = false;

export function setShowScores(on) {
  showScores = on;
}

// rate(photo, n), edit(photo), preview(photo), and applyTool(photo), which answers whether a
// side-panel tool took the click.
let cardActions = null;

export function setCardActions(actions) {
  cardActions = actions;
}

function buildStars(photo) {
  const row = element("div", "card__stars");
  row.title = t("card.rating.title");
  const rating = photo.rating || 0;
  const stars = [];
  for (let n = 1; n <= 5; n += 1) {
    const star = element("span", "card__star", "★");
    star.title = t("card.rating.star", { n });
    star.classList.toggle("card__star--on", n <= rating);
    star.addEventListener("mouseenter", () => {
      stars.forEach((other, i) => other.classList.toggle("card__star--hover", i < n));
    });
    star.addEventListener("click", (event) => {
      event.stopPropagation();
      cardActions.rate(photo, n);
    });
    stars.push(star);
  }
  row.addEventListener("mouseleave", () => {
    for (const star of stars) star.classList.remove("card__star--hover");
  });
  row.append(...stars);
  return row;
}

function buildMeta(photo) {
  const meta = element("div", "card__meta");
  const row = element("div", "card__meta-row");
  const name = element("span", "card__meta-name", photo.filename);
  name.title = photo.path;
  const colors = element("span", "card__colors");
  fillColorDots(colors, photo);
  const edit = element("button", "card__edit", "✎");
  edit.type = "button";
  edit.title = t("card.edit.title");
  edit.addEventListener("click", (event) => {
    event.stopPropagation();
    cardActions.edit(photo);
  });
  row.append(name, colors, edit);
  meta.appendChild(row);
  setTagLine(meta, photo);
  return meta;
}

// One dot per colour label; the reject mark has its own badge.
function fillColorDots(colors, photo) {
  colors.replaceChildren(
    ...(photo.colors || [])
      .filter((color) => color !== "reject")
      .map((color) => {
        const dot = element("span", "card__color");
        dot.style.background = COLOR_HEX[color] || "#888";
        dot.title = t(`colors.${color}`);
        return dot;
      }),
  );
}

function renderCardColors(card, photo) {
  const colors = card.querySelector(".card__colors");
  if (colors) fillColorDots(colors, photo);
}

// The tag line under the meta row: present exactly when the photo has tags.
function setTagLine(meta, photo) {
  const tags = photo.tags || [];
  let desc = meta.querySelector(".card__desc");
  if (tags.length === 0) {
    desc?.remove();
    return;
  }
  if (!desc) desc = meta.appendChild(element("div", "card__desc"));
  desc.textContent = tags.join(", ");
  desc.title = desc.textContent;
}

// A card and its thumbnail area with image and multi-select check, tied to `photo` both ways
// and observed for thumbnail loading.
export function cardShell(photo, className, alt) {
  const card = element("div", className);
  const thumb = element("div", "card__thumb");
  const img = document.createElement("img");
  img.alt = alt;
  img.loading = "lazy";
  img.draggable = false;
  img.addEventListener("error", () => showPlaceholder(img, photo));
  thumb.append(img, element("div", "card__check"));
  thumb._img = img;
  thumb._photo = photo;
  observeThumb(thumb);
  card._img = img;
  card._photo = photo;
  photo._card = card;
  card.classList.toggle("card--selected", selectedIds.has(photo.id));
  return { card, thumb, img };
}

export function buildCard(photo) {
  const { card, thumb, img } = cardShell(photo, "card", photo.filename);
  setRejectBadge(thumb, photo);
  if (showScores && typeof photo.score === "number") {
    const score = element("div", "card__score", `AI ${photo.score.toFixed(3)}`);
    thumb.appendChild(score);
  }
  card.addEventListener("click", () => onCardClick(photo, img));
  card.append(thumb, buildStars(photo), buildMeta(photo));
  return card;
}

export const isMarkedReject = (photo) => (photo.colors || []).includes("reject");

// The reject badge exists exactly while the photo carries the reject mark.
function setRejectBadge(thumb, photo) {
  const badge = thumb.querySelector(".card__reject");
  if (!isMarkedReject(photo)) {
    badge?.remove();
  } else if (!badge) {
    const reject = element("div", "card__reject", "✕");
    reject.title = t("colors.reject");
    thumb.appendChild(reject);
  }
}


// First matching rule wins: selection, then the side panel's tools, then the preview.
function onCardClick(photo, img) {
  if (selectMode) {
    if (!bandJustEnded) toggleSelect(photo);
  } else if (!cardActions.applyTool(photo)) {
    openPreviewFrom(photo, img);
  }
}

export function openPreviewFrom(photo, img) {
  try {
    setThumb(img, photo);
  } catch (error) {
    reportJs("click", error);
  }
  return cardActions.preview(photo);
}

export function renderCardStars(card, photo) {
  const rating = photo.rating || 0;
  card.querySelectorAll(".card__star").forEach((star, i) => {
    star.classList.toggle("card__star--on", i < rating);
  });
}

export function renderCardMeta(card, photo) {
  const meta = card.querySelector(".card__meta");
  if (!meta) return;
  renderCardColors(card, photo);
  setTagLine(meta, photo);
}

export function updateCardInPlace(photo) {
  const card = photo._card;
  if (!card) return;
  renderCardMeta(card, photo);
  const thumb = card.querySelector(".card__thumb");
  if (thumb) setRejectBadge(thumb, photo);
}

// Puts the colour label on the photo's working copy or takes it off.
export function setColor(photo, color, on) {
  const colors = photo.colors || [];
  if (on && !colors.includes(color)) photo.colors = [...colors, color];
  if (!on) photo.colors = colors.filter((c) => c !== color);
}
