// The application's notion of "now". Everything that depends on the time of day (the current
// day, timers, streaks) reads it from here, so tests can put the clock wherever they need.

import { atom } from "jotai/vanilla";
import type { createStore } from "jotai/vanilla";
import { atomWithLazy } from "jotai/vanilla/utils";
import { dayKeyOf } from "./dayKey";

type Store = ReturnType<typeof createStore>;

// Looked up on every call, so fake timers installed after this module loaded still apply.
const systemNow = (): number => Date.now();
let source: () => number = systemNow;

/** Milliseconds since the epoch. */
export function now(): number {
  return source();
}

/**
 * For tests: `now()` returns the given time, or calls the given function; null goes back to the
 * system clock.
 */
export function setNow(time: number | (() => number) | null): void {
  if (time === null) source = systemNow;
  else if (typeof time === "number") source = () => time;
  else source = time;
}

/**
 * The time as the views see it, refreshed by `startClock`. Views that only care about the date
 * read `todayKeyAtom`, which changes once a day, instead of re-rendering every minute.
 */
export const clockAtom = atomWithLazy(now);

export const todayKeyAtom = atom((get) => dayKeyOf(get(clockAtom)));

/** How often the running application refreshes `clockAtom`: the day rolls over within this. */
export const CLOCK_REFRESH_MS = 60_000;

type Listenable = Pick<EventTarget, "addEventListener" | "removeEventListener">;

/** Where the clock hears that the application is back in front of the user. */
export type ClockHost = {
  window?: Listenable;
  document?: Listenable & { readonly visibilityState: DocumentVisibilityState };
};

function pageHost(): ClockHost {
  return {
    window: typeof window === "undefined" ? undefined : window,
    document: typeof document === "undefined" ? undefined : document,
  };
}

/**
 * Keeps `clockAtom` current: at once, then every minute while the page is shown, and whenever the
 * application becomes active again. A hidden page keeps no timer at all (idle cost), and timers of
 * a sleeping computer run late anyway, so the return to the foreground is what makes the day
 * correct the moment the user looks: it refreshes at once and starts the minute timer afresh.
 * Returns the function that stops it.
 */
export function startClock(store: Pick<Store, "set">, host: ClockHost = pageHost()): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const refresh = (): void => {
    store.set(clockAtom, now());
  };
  const hidden = (): boolean => host.document?.visibilityState === "hidden";
  const stopTimer = (): void => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
  const follow = (): void => {
    stopTimer();
    if (hidden()) return;
    refresh();
    timer = setInterval(refresh, CLOCK_REFRESH_MS);
  };
  const refreshIfVisible = (): void => {
    if (!hidden()) refresh();
  };
  refresh();
  if (!hidden()) timer = setInterval(refresh, CLOCK_REFRESH_MS);
  host.window?.addEventListener("focus", refreshIfVisible);
  host.document?.addEventListener("visibilitychange", follow);
  return () => {
    stopTimer();
    host.window?.removeEventListener("focus", refreshIfVisible);
    host.document?.removeEventListener("visibilitychange", follow);
  };
}
