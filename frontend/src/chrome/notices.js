// Where the update banner and the progress badges show, so that they cover no control at any
// window size. The banner takes the title bar's free space, between the menus and the window
// buttons, while it fits there; otherwise it joins the badges in their row at the top right of
// the content. The views keep room for that row: a column at the right of their top bars while
// every bar's controls still fit beside it, else a strip above the views.
import { $ } from "../page.js";

const noticeEl = {
  row: $("notices"),
  banner: $("update-banner"),
  bannerText: $("update-text"),
  titlebar: $("titlebar"),
  lastMenu: $("btn-app-menu-help"),
  windowButtons: document.querySelector(".titlebar__controls"),
  main: document.querySelector(".main"),
};
// The first row of each view, which the notices' row lies over.
const TOP_BARS = [...document.querySelectorAll(".searchbar, .toolbar, .settings__title")];

// Between the row and the content's edges, and between the banner and its neighbours in the
// title bar.
const MARGIN = 12;
const TITLEBAR_GAP = 8;
// The banner's text may give way down to this width before the banner leaves the title bar.
const BANNER_TEXT_LEAST = 120;
const BANNER_WIDEST = 560;

// Puts the banner in the title bar's free space, centred in the window as far as that space
// allows, when it fits there with its buttons whole and some of its text. Its class and place
// change only when they must, as each change would start its entry animation again.
function placeBanner() {
  const { banner, bannerText } = noticeEl;
  if (banner.hidden) return;
  let place = null;
  if (noticeEl.titlebar.offsetHeight > 0) {
    const from = noticeEl.lastMenu.getBoundingClientRect().right + TITLEBAR_GAP;
    const to = noticeEl.windowButtons.getBoundingClientRect().left - TITLEBAR_GAP;
    // Wherever the banner stands its text may be cut: the text's whole width is its scroll width.
    const chrome = banner.getBoundingClientRect().width - bannerText.clientWidth;
    const whole = Math.ceil(chrome + bannerText.scrollWidth) + 1;
    const least = Math.ceil(chrome + Math.min(bannerText.scrollWidth, BANNER_TEXT_LEAST)) + 1;
    if (to - from >= least) {
      const width = Math.min(whole, to - from, BANNER_WIDEST);
      const left = Math.min(Math.max((window.innerWidth - width) / 2, from), to - width);
      place = { left: `${Math.round(left)}px`, width: `${width}px` };
    }
  }
  banner.classList.toggle("update-banner--titlebar", place !== null);
  if (banner.style.left !== (place?.left ?? "")) banner.style.left = place?.left ?? "";
  if (banner.style.width !== (place?.width ?? "")) banner.style.width = place?.width ?? "";
}

function setRoom(beside, strip) {
  const root = document.documentElement.style;
  const set = (name, px) => {
    if (root.getPropertyValue(name) !== `${px}px`) root.setProperty(name, `${px}px`);
  };
  set("--notices-beside", beside);
  set("--notices-strip", strip);
}

// The row spans the content's width; the notices in it stand at its right end and wrap to more
// lines only where the content is narrower than they are.
function keepRoom() {
  const main = noticeEl.main.getBoundingClientRect();
  noticeEl.row.style.left = `${main.left + MARGIN}px`;
  const shown = [...noticeEl.row.children].filter(
    (notice) => !notice.hidden && !notice.classList.contains("update-banner--titlebar"),
  );
  if (shown.length === 0) {
    setRoom(0, 0);
    return;
  }
  const boxes = shown.map((notice) => notice.getBoundingClientRect());
  const rowLeft = Math.min(...boxes.map((box) => box.left));
  if (boxes.every((box) => box.top === boxes[0].top)) {
    setRoom(Math.ceil(main.right - rowLeft), 0);
    // Every bar's controls must end left of the row, in every view (hidden views stay laid out).
    const fits = TOP_BARS.every((bar) =>
      [...bar.children].every((child) => child.getBoundingClientRect().right <= rowLeft),
    );
    if (fits) return;
  }
  setRoom(0, Math.ceil(noticeEl.row.getBoundingClientRect().height) + MARGIN);
}

function placeNotices() {
  placeBanner();
  keepRoom();
}

// Placing changes the sizes the observer reports, so it runs in a task of its own rather than
// in the observer's callback; a message, unlike a timer or a frame, is never held back.
const channel = new MessageChannel();
let pending = false;
channel.port1.onmessage = () => {
  pending = false;
  placeNotices();
};
function schedulePlacing() {
  if (pending) return;
  pending = true;
  channel.port2.postMessage(null);
}

// Places the notices again whenever one shows, hides or changes its text, and whenever the
// content, the title bar's menus or a top bar's controls change size (window, sidebar, side
// panel, language).
export function installNotices() {
  new MutationObserver(schedulePlacing).observe(noticeEl.row, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ["hidden"],
  });
  const resized = new ResizeObserver(schedulePlacing);
  resized.observe(noticeEl.main);
  resized.observe(noticeEl.lastMenu);
  for (const bar of TOP_BARS) {
    for (const child of bar.children) resized.observe(child);
  }
  placeNotices();
}
