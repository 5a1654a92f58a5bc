import { matchPath } from "react-router";

// Where the router sends a path that isn't a screen of its own, and where "back" leads when
// there is no earlier screen to go back to (a screen opened by a link, or after a reload).

export interface FirstRunState {
  readonly completed: boolean;
  readonly signInGate: boolean;
}

export interface BuildTraits {
  readonly isDesktop: boolean;
  readonly onboards: boolean;
}

/**
 * Where the tab screens send a user who hasn't finished first run, or null once first run is
 * complete. The desktop always goes to the sign-in gate; a build that onboards goes through its
 * first-run steps, unless the user was sent to the sign-in gate (after being signed out).
 */
export function firstRunRedirect(state: FirstRunState, build: BuildTraits): "/welcome" | "/onboarding" | null {
  if (state.completed) return null;
  if (!build.isDesktop && build.onboards && !state.signInGate) return "/onboarding";
  return "/welcome";
}

/** "/habits" is the home tab, keeping only the habit to highlight. */
export function habitsRedirect(search: string): string {
  const highlight = new URLSearchParams(search).get("highlight");
  return highlight ? `/?${new URLSearchParams({ highlight }).toString()}` : "/";
}

/** Shared focus rooms moved into the friends screen; old links to them land there. */
export const TOGETHER_REDIRECT = "/friends";

/** Screens about the shell's own parts (the menu bar item, desktop widgets) exist only inside it. */
export function shellOnlyRedirect(inShell: boolean): "/you" | null {
  return inShell ? null : "/you";
}

// The screen each screen was reached from; the first pattern that matches counts (a splat such
// as "/you/*" also matches "/you" itself, so the exact path comes before it).
const PARENTS: readonly (readonly [pattern: string, parent: string])[] = [
  ["/you", "/"],
  ["/you/ticket/:id", "/you/support"],
  ["/you/*", "/you"],
  ["/add/:username", "/friends"],
  ["/group/:id", "/friends"],
  ["/room/:hostId", "/friends"],
  ["/voice-room", "/friends"],
  ["/friends", "/you"],
  ["/keepsakes", "/progress"],
  ["/dev/*", "/you"],
];

/** The screen "back" leads to when there is no earlier screen in this window's history. */
export function parentPath(pathname: string): string {
  for (const [pattern, parent] of PARENTS) {
    if (matchPath(pattern, pathname)) return parent;
  }
  return "/";
}
