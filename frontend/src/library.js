// Changes to the library that more than one view shows. The view that makes a change announces
// it here, and each view that shows that part follows it, so no view imports another.
//   "folder-tree"   folders were added, removed or rescanned
//   "tag-names"     the set of tag names may have changed
//   "new-photos"    photos came into the library without a scan
const followers = new Map();

export function follow(change, reaction) {
  if (!followers.has(change)) followers.set(change, []);
  followers.get(change).push(reaction);
}

export function announce(change) {
  for (const reaction of followers.get(change) || []) reaction();
}
