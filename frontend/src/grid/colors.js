// The colour labels: their order in every picker, their colours, and the dot that stands for one.
import { t } from "../../i18n.js";
import { element } from "../page.js";

export const COLOR_ORDER = ["red", "orange", "yellow", "green", "blue", "purple", "reject"];
export const COLOR_HEX = {
  red: "#ff3b30",
  orange: "#ff9500",
  yellow: "#ffcc00",
  green: "#34c759",
  blue: "#0a84ff",
  purple: "#af52de",
};

// A colour label's dot; "reject" is drawn as a ring with a cross, the others filled.
export function colorDot(color) {
  const dot = element("button", "color-dot color-dot--filter");
  dot.type = "button";
  if (color === "reject") dot.classList.add("color-dot--reject");
  else dot.style.background = COLOR_HEX[color];
  dot.title = t(`colors.${color}`);
  return dot;
}
