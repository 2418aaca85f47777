// The backend's events: each view registers its reactions by event name, and the page listens
// to every name once all views are installed.
import { shell } from "./bridge.js";

// A payload's count; anything but a finite number counts as 0.
export const num = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The views' reactions to the backend's events, by event name, in registration order.
const backendReactions = new Map();

// Registers `reaction(payload, earlier)` for the backend event `name`. The reactions to one
// event all start at once, in registration order, so every view drops what went stale before
// any reload answers. `earlier` settles once the reactions registered before have (one that
// returns nothing is not waited for), for a reload that must not overlap theirs.
export function reactTo(name, reaction) {
  if (!backendReactions.has(name)) backendReactions.set(name, []);
  backendReactions.get(name).push(reaction);
}

export function listenToBackend() {
  for (const [name, reactions] of backendReactions) {
    const dispatch = (payload) => {
      let earlier = Promise.resolve();
      for (const reaction of reactions) earlier = reaction(payload, earlier) ?? earlier;
    };
    Promise.resolve()
      .then(() => shell.listen(name, (event) => dispatch(event.payload || {})))
      .catch((error) => console.error(`listen ${name}:`, error));
  }
}
