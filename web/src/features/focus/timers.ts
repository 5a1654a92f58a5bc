import type { AppJotaiStore } from "../../app/store";
import { now } from "../../time";
import { focusTotalsSourceAtom } from "../habits";
import { focusCurrentAtom, focusRunAtom, type FocusRun, type FocusSession } from "./documents";
import { addTimeAway, focusHistoryTotalsAtom, reconcileFocus, sessionLayerOpenAtom } from "./engine";
import { pauseEndsAt, plannedEnd } from "./session";

// The focus engine's clock work. Nothing ticks: there is one timer for each boundary that can
// change the stored state (a session's planned end, the end of a pause, the end of a rest or of
// the ready wait), each set for just after its moment. A view that shows a countdown draws it
// from the timestamps on its own frames, and only while it is visible.
//
// The page is "in the background" while it is hidden (the window closed to the tray or
// minimised), not merely while another window has the focus: the user can still see a
// session's clock in an unfocused window.

/** How long after a boundary its timer fires, so the reconciliation lands past the moment. */
export const FIRE_LAG_MS = 50;

/** setTimeout can't wait longer than this; a later boundary is reached in steps. */
const MAX_TIMER_MS = 2_147_483_647;

export interface FocusBoundaries {
  /** The planned end of the running session (not while paused). */
  readonly session: number | null;
  /** When the pause under way runs out. */
  readonly pause: number | null;
  /** The end of a set's rest or ready wait. */
  readonly run: number | null;
}

export function focusBoundaries(session: FocusSession | null, run: FocusRun | null): FocusBoundaries {
  const running = session !== null && session.status === "running" ? session : null;
  return {
    session: running !== null && running.pausedAt === null ? plannedEnd(running) : null,
    pause: running !== null ? pauseEndsAt(running) : null,
    run: run !== null && run.phase !== "focus" ? run.phaseEndsAt : null,
  };
}

type Listenable = Pick<EventTarget, "addEventListener" | "removeEventListener">;

export interface FocusTimerHost {
  readonly setTimeout: (run: () => void, ms: number) => unknown;
  readonly clearTimeout: (handle: unknown) => void;
  readonly document?: Listenable & { readonly visibilityState: DocumentVisibilityState };
}

function pageHost(): FocusTimerHost {
  return {
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
    document: typeof document === "undefined" ? undefined : document,
  };
}

/**
 * Starts the boundary timers and the background bookkeeping, and plugs the focus history into
 * the lifetime totals. Returns the function that stops them.
 */
export function startFocusTimers(store: AppJotaiStore, host: FocusTimerHost = pageHost()): () => void {
  store.set(focusTotalsSourceAtom, focusHistoryTotalsAtom);
  const hidden = (): boolean => host.document?.visibilityState === "hidden";
  let hiddenSince: number | null = hidden() ? now() : null;
  const timers = new Map<keyof FocusBoundaries, { at: number; handle: unknown }>();

  /** Counts the background time so far, so that what ends now ends knowing it. */
  const noteAway = (): void => {
    if (hiddenSince === null) return;
    addTimeAway(hiddenSince, store);
    hiddenSince = hidden() ? now() : null;
  };

  const reconcile = (): void => {
    noteAway();
    const before = store.get(focusCurrentAtom);
    const { completed, session } = reconcileFocus(store, { hidden: hidden() });
    // A session or a set's round ended by itself: the layer comes forward to say so.
    if (completed !== null || (before !== null && session?.id !== before.id)) store.set(sessionLayerOpenAtom, true);
  };

  const schedule = (): void => {
    const boundaries = focusBoundaries(store.get(focusCurrentAtom), store.get(focusRunAtom));
    for (const name of ["session", "pause", "run"] as const) {
      const at = boundaries[name];
      const existing = timers.get(name);
      if (existing?.at === at) continue;
      if (existing) host.clearTimeout(existing.handle);
      timers.delete(name);
      if (at === null) continue;
      const wait = Math.min(Math.max(0, at - now()) + FIRE_LAG_MS, MAX_TIMER_MS);
      const handle = host.setTimeout(() => {
        timers.delete(name);
        if (now() < at) schedule();
        else reconcile();
      }, wait);
      timers.set(name, { at, handle });
    }
  };

  const onVisibility = (): void => {
    if (hidden()) {
      hiddenSince ??= now();
      return;
    }
    reconcile();
  };

  const unsubscribe = [store.sub(focusCurrentAtom, schedule), store.sub(focusRunAtom, schedule)];
  host.document?.addEventListener("visibilitychange", onVisibility);
  // Catch up with whatever passed while the app was closed.
  reconcile();
  schedule();

  return () => {
    for (const stop of unsubscribe) stop();
    host.document?.removeEventListener("visibilitychange", onVisibility);
    for (const { handle } of timers.values()) host.clearTimeout(handle);
    timers.clear();
  };
}
