// The first-run tour: two steps that point at the sidebar toggle and the folders button. Ending
// it, by skipping or finishing, stores that it was shown.
import { t } from "../../i18n.js";
import { command } from "../bridge.js";
import { $, element } from "../page.js";

let onboardingActive = false;
let onboardingStep = 0;

const ONBOARD_STEPS = [
  { target: "#sidebar-toggle", text: "onboarding.s1", mode: "next" },
  { target: "#nav-folders", text: "onboarding.s2", mode: "finish" },
];

export function onboardingShow() {
  if (onboardingActive) return;
  onboardingActive = true;
  onboardingStep = 0;
  renderOnboarding();
}

function tourButton(className, key, onClick) {
  const btn = element("button", className, t(key));
  btn.type = "button";
  btn.addEventListener("click", onClick);
  return btn;
}

function renderOnboarding() {
  const old = $("onboarding-root");
  if (old) old.remove();
  const step = ONBOARD_STEPS[onboardingStep];
  const target = document.querySelector(step.target);
  const r = target.getBoundingClientRect();
  const box = { left: r.left - 4, top: r.top - 4, width: r.width + 8, height: r.height + 8 };

  const root = document.createElement("div");
  root.id = "onboarding-root";
  const frame = element("div", "onboarding-box");
  Object.assign(frame.style, {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
  });

  const bubble = element("div", "onboarding-bubble");
  const text = element("div", "onboarding-bubble__text", t(step.text));
  const actions = element("div", "onboarding-actions");
  actions.append(
    tourButton("btn btn--ghost", "onboarding.skip", onboardingHide),
    tourButton(
      "btn btn--primary",
      step.mode === "next" ? "onboarding.next" : "onboarding.done",
      onboardingAdvance,
    ),
  );
  bubble.append(text, actions);

  const W = window.innerWidth;
  const H = window.innerHeight;
  const left = Math.max(Math.min(box.left, W - 340), 8);
  const below = box.top + box.height + 12;
  const top = below + 130 < H ? below : Math.max(box.top - 130, 8);
  bubble.style.left = `${left}px`;
  bubble.style.top = `${top}px`;

  root.append(frame, bubble);
  document.body.appendChild(root);
}

function onboardingAdvance() {
  onboardingStep += 1;
  if (onboardingStep >= ONBOARD_STEPS.length) onboardingHide();
  else renderOnboarding();
}

function onboardingHide() {
  onboardingActive = false;
  const root = $("onboarding-root");
  if (root) root.remove();
  command.setSetting("onboarding_done", "1").catch(() => {});
}
