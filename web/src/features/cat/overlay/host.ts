import type { CatState } from "../documents";
import {
  initialOverlay,
  isOverlayGone,
  overlayDueAt,
  reduceOverlay,
  type OverlayAction,
  type OverlayState,
  type OverlayWorld,
} from "../overlayMachine";
import { isQuiet, shooed } from "../rules";

// The overlay cat's clock work around its behaviour machine. There is exactly one timer: it
// fires when the machine's current behaviour is due to end, or, while the cat keeps away after
// a shoo, when that quiet time is over and it may walk in again. Nothing else here waits or
// polls. While the page is hidden there is no timer at all; when it shows again the overdue
// behaviour ends once, at that moment, and the cat carries on from there instead of living
// through the missed minutes in a burst.
//
// The view tells the host what happens on screen (a screen with or without the cat opened, a
// walk reached its spot, a tap, a stroke, a focus session) and draws the state it is handed.

/** setTimeout can't wait longer than this; a later moment is reached in steps. */
const MAX_TIMER_MS = 2_147_483_647;

type Listenable = Pick<EventTarget, "addEventListener" | "removeEventListener">;

export interface OverlayTimerHost {
  readonly setTimeout: (run: () => void, ms: number) => unknown;
  readonly clearTimeout: (handle: unknown) => void;
  readonly document?: Listenable & { readonly visibilityState: DocumentVisibilityState };
}

export function pageTimerHost(): OverlayTimerHost {
  return {
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
    document: typeof document === "undefined" ? undefined : document,
  };
}

export interface OverlayHostOptions {
  readonly timers: OverlayTimerHost;
  readonly now: () => number;
  /** A generator of numbers in [0, 1), such as `seededRandom(seed)`. */
  readonly random: () => number;
  /** The stored cat and the current screen's spots, read each time the machine decides. */
  readonly world: () => OverlayWorld;
  /**
   * Where the cat goes first on the screen now showing; null when the screen has no cat (Home,
   * the sign-in gate), in which case it leaves.
   */
  readonly entryAnchor: () => string | null;
  /** The way off the screen the cat takes when it leaves or keeps away. */
  readonly exitAnchor: () => string;
  /** Every new state, with the one before. */
  readonly onChange: (state: OverlayState, previous: OverlayState) => void;
}

export interface OverlayHost {
  state(): OverlayState;
  /** The screen changed (or the cat's place on it): walk in, or leave when it has no cat. */
  screenChanged(): void;
  /** The spot the cat sits at or walks to moved away or went: walk to `anchor` instead. */
  retargeted(anchor: string): void;
  /** No spot is left in sight on this screen: the cat walks off it, by `exitAnchor`. */
  walkedOff(): void;
  /** The walk the view animates has reached its spot. */
  arrived(): void;
  tapped(): void;
  petted(): void;
  /** A focus session (or app lock) runs, or no longer does. */
  sessionRunning(running: boolean): void;
  /** Stops the timer and the visibility listener; the host does nothing more. */
  stop(): void;
}

/** When the quiet time after a shoo ends: the stored one, or the machine's own if the store is behind. */
export function quietEndsAt(cat: CatState, state: OverlayState): number {
  const own = state.shooedAt === null ? 0 : shooed(cat, state.shooedAt).quietUntil;
  return Math.max(cat.quietUntil, own);
}

function keepsAway(cat: CatState, state: OverlayState, now: number): boolean {
  return isQuiet({ ...cat, quietUntil: quietEndsAt(cat, state) }, now);
}

export function startOverlayHost(options: OverlayHostOptions): OverlayHost {
  const { timers, now, random, world } = options;
  let state = initialOverlay(now());
  let timer: { at: number; handle: unknown } | null = null;
  let stopped = false;
  /** The cat stays out until the quiet time is over and then walks in on the screen showing. */
  let waitingToEnter = false;

  const hidden = (): boolean => timers.document?.visibilityState === "hidden";

  const apply = (action: OverlayAction): void => {
    const previous = state;
    state = reduceOverlay(state, action, random);
    if (state !== previous) options.onChange(state, previous);
  };

  /** Leaves at once: the view has already taken the cat out of sight (or never showed it). */
  const leaveNow = (at: number): void => {
    if (isOverlayGone(state)) return;
    apply({ type: "doorExited", now: at, anchor: options.exitAnchor() });
    apply({ type: "arrived", now: at });
  };

  /** A shooed cat, once its dash is over, stays out of sight for its quiet time. */
  const settle = (at: number): void => {
    if (isOverlayGone(state) || state.behaviour === "shoo") return;
    if (keepsAway(world().cat, state, at)) {
      leaveNow(at);
      waitingToEnter = options.entryAnchor() !== null;
    }
  };

  const dueAt = (): number | null => {
    if (isOverlayGone(state)) return waitingToEnter ? quietEndsAt(world().cat, state) : null;
    return overlayDueAt(state);
  };

  const schedule = (): void => {
    if (stopped) return;
    const at = hidden() ? null : dueAt();
    if (timer !== null && timer.at === at) return;
    if (timer !== null) timers.clearTimeout(timer.handle);
    timer = null;
    if (at === null) return;
    const wait = Math.min(Math.max(0, at - now()), MAX_TIMER_MS);
    const handle = timers.setTimeout(() => {
      timer = null;
      fire(at);
    }, wait);
    timer = { at, handle };
  };

  const enter = (at: number): void => {
    const anchor = options.entryAnchor();
    if (anchor === null) {
      waitingToEnter = false;
      leaveNow(at);
      return;
    }
    if (keepsAway(world().cat, state, at)) {
      waitingToEnter = true;
      leaveNow(at);
      return;
    }
    waitingToEnter = false;
    apply({ type: "screenEntered", now: at, anchor });
  };

  const fire = (at: number): void => {
    const time = now();
    // A timer that fires early waits on; one that fires late acts once, at the time it fires.
    if (time < at) return schedule();
    if (isOverlayGone(state)) {
      if (waitingToEnter) enter(time);
    } else {
      apply({ type: "ticked", now: time, world: world() });
      settle(time);
    }
    schedule();
  };

  /** Runs an action from the view, then keeps the timer in step with what it changed. */
  const act = (run: (at: number) => void): void => {
    if (stopped) return;
    const at = now();
    run(at);
    settle(at);
    schedule();
  };

  const onVisibility = (): void => schedule();
  timers.document?.addEventListener("visibilitychange", onVisibility);

  return {
    state: () => state,
    screenChanged: () => act(enter),
    retargeted: (anchor) =>
      act((at) => {
        if (!isOverlayGone(state)) apply({ type: "retargeted", now: at, anchor });
      }),
    walkedOff: () =>
      act((at) => {
        if (!isOverlayGone(state) && state.behaviour !== "exit") apply({ type: "doorExited", now: at, anchor: options.exitAnchor() });
      }),
    arrived: () => act((at) => apply({ type: "arrived", now: at })),
    tapped: () => act((at) => apply({ type: "tapped", now: at, world: world() })),
    petted: () => act((at) => apply({ type: "petted", now: at })),
    sessionRunning: (running) => act((at) => apply({ type: running ? "sessionStarted" : "sessionEnded", now: at })),
    stop: () => {
      stopped = true;
      if (timer !== null) timers.clearTimeout(timer.handle);
      timer = null;
      timers.document?.removeEventListener("visibilitychange", onVisibility);
    },
  };
}
