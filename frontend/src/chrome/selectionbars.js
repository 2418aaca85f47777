// Where the two selection bars stand. The first is centred above the bottom edge, the second near
// the right edge; where the window is too narrow for the two side by side, the second stands
// above the first, so no button of either is ever covered.
import { $ } from "../page.js";

const first = $("selection-bar");
const second = $("selection-bar-secondary");
const GAP_PX = 8;

function placeSelectionBars() {
  if (first.hidden || second.hidden) return;
  // Side by side the first ends at the middle plus half its width and the second begins its
  // width and its margin before the right edge; neither depends on which placement is in use.
  const margin = getComputedStyle(second).getPropertyValue("--selection-secondary-right");
  const right = parseFloat(margin);
  const firstEnd = (window.innerWidth + first.offsetWidth) / 2;
  const secondStart = window.innerWidth - right - second.offsetWidth;
  second.style.setProperty("--selection-raise", `${first.offsetHeight + GAP_PX}px`);
  second.classList.toggle("selection-bar--raised", firstEnd + GAP_PX > secondStart);
}

// A bar that is shown, or whose texts change its size, is placed before it is drawn.
export function installSelectionBarPlacement() {
  const observer = new ResizeObserver(placeSelectionBars);
  observer.observe(first);
  observer.observe(second);
  window.addEventListener("resize", placeSelectionBars);
}
