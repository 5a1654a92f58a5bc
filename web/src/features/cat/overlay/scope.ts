// Which screens the overlay cat walks over. Home has the room with its own cat, the sign-in gate
// and the first-run steps are the user's first moments and need their whole attention, and the
// small layers (a keepsake list, a friend request, a share card, the phone's scanner) are short
// visits where a cat sitting on them would only be in the way. Every other screen has the cat,
// and so do two layers: a habit's sheet, which is a screen of its own with fields to sit on, and
// the focus session, over whatever screen it was started from, where the cat sleeps and keeps
// watch.

/** Where the cat's anchors are looked for: nowhere, the screen, a sheet over it, the session layer. */
export type OverlayScope = "none" | "screen" | "sheet" | "session";

/** Paths without the cat; a trailing "/" also covers every path below it. */
const WITHOUT_CAT: readonly string[] = [
  "/",
  "/welcome",
  "/onboarding",
  "/habits",
  "/share",
  "/keepsakes",
  "/you/pair",
  "/focus/session",
  "/add/",
  "/group/",
  "/lock/",
  "/together",
  "/together/",
];

function covers(path: string, pathname: string): boolean {
  return path.endsWith("/") && path.length > 1 ? pathname.startsWith(path) : pathname === path;
}

export function overlayScopeFor(pathname: string, sessionLayerShown: boolean): OverlayScope {
  if (sessionLayerShown) return "session";
  // The router treats "/focus/" as "/focus"; so does the cat.
  const path = pathname.length > 1 && pathname.endsWith("/") ? pathname.slice(0, -1) : pathname;
  if (WITHOUT_CAT.some((without) => covers(without, path))) return "none";
  if (path.startsWith("/habit/")) return "sheet";
  return "screen";
}
