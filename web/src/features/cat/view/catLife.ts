import { atom } from "jotai/vanilla";
import type { AppJotaiStore } from "../../../app/store";
import { now as clockNow } from "../../../time";
import { catPlayAtom, catStateAtom } from "../documents";
import { WhisklyDirector } from "../director";
import { CAT_LINES, HALFWAY_FROM, NOTHING_SAID, sessionLineDue, type SaidInSession } from "../lines";
import { greet, returned, tickEnergy, wentAway } from "../rules";
import { focusCurrentAtom, focusHistoryAtom, focusRunAtom, type FocusRun, type FocusSession } from "../../focus/documents";
import { focusDayBefore, type FocusDayBefore } from "../../focus/pay";
import { elapsed, plannedMs, sessionDay } from "../../focus/session";
import { streakAtom } from "../../habits/documents";
import { tuning } from "../../../tuning";
import { sayLine } from "./catLine";

// The cat's life while the application runs, as one root service: its energy moves once a
// minute, it notices the user leaving and coming back, greets once a day when it can be seen,
// sleeps through focus sessions and says its session lines. It keeps no timer while the page is
// hidden: what happened meanwhile is counted on return, from the stored times.

const MINUTE_MS = 60_000;

/** The room cat's director: one per application (per store), seeded with the time it began. */
export const roomDirectorAtom = atom(() => new WhisklyDirector(clockNow()));

/**
 * Where the cat can be seen, sitting still, right now: the room on Home, the overlay cat when it
 * has arrived somewhere. The greeting waits for one of these.
 */
export const catInViewAtom = atom<readonly string[]>([]);

/** The place name of the room cat on Home in `catInViewAtom`. */
export const ROOM_PLACE = "room";

/** The places of `catInViewAtom` where the cat is seen asleep. */
export const catAsleepInViewAtom = atom<readonly string[]>([]);

/**
 * `place` shows the cat (still, not walking) or stops showing it; `asleep` says whether it is
 * seen sleeping there.
 */
export function setCatInView(store: Pick<AppJotaiStore, "get" | "set">, place: string, shown: boolean, asleep = false): void {
  const places = store.get(catInViewAtom);
  if (shown !== places.includes(place)) store.set(catInViewAtom, shown ? [...places, place] : places.filter((p) => p !== place));
  const sleeping = store.get(catAsleepInViewAtom);
  const nowAsleep = shown && asleep;
  if (nowAsleep !== sleeping.includes(place)) {
    store.set(catAsleepInViewAtom, nowAsleep ? [...sleeping, place] : sleeping.filter((p) => p !== place));
  }
}

/**
 * Whether the cat counts as asleep for its energy: as the user sees it. On Home (or with no cat
 * in sight) that is the room cat's director; on another screen it is the overlay cat, which may
 * nap there while the room's director, not asked while the room is off screen, still shows the
 * cat as it was when Home was left.
 */
export function catAsleep(store: Pick<AppJotaiStore, "get">, director: WhisklyDirector, at: number): boolean {
  const seen = store.get(catInViewAtom);
  if (seen.length === 0 || seen.includes(ROOM_PLACE)) return director.snapshot(at).posture === "sleep";
  const sleeping = store.get(catAsleepInViewAtom);
  return seen.every((place) => sleeping.includes(place));
}

/** A focus session or a set runs: the cat sleeps until it ends. */
export function focusRuns(session: FocusSession | null, run: FocusRun | null): boolean {
  return session?.status === "running" || run !== null;
}

export type CatLifeHost = {
  readonly document?: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState">;
  readonly now?: () => number;
};

/**
 * The moments after `at` at which a session line may come due: halfway, two minutes left, and
 * the day's focus bonus (after `before`, the day's other sessions) unless it was paid already.
 */
function sessionMoments(session: FocusSession, at: number, before: FocusDayBefore): number[] {
  const planned = plannedMs(session);
  const done = elapsed(session, at);
  const marks = [planned * HALFWAY_FROM, planned - 2 * MINUTE_MS];
  if (!before.bonusPaid) marks.push(tuning.rewards.focusDayBonusAtMinutes * MINUTE_MS - before.ms);
  return marks.filter((mark) => mark > done && mark <= planned).map((mark) => at + (mark - done));
}

export function startCatLife(store: AppJotaiStore, host: CatLifeHost = { document: typeof document === "undefined" ? undefined : document }): () => void {
  const now = host.now ?? clockNow;
  const page = host.document;
  const hidden = () => page?.visibilityState === "hidden";
  const director = store.get(roomDirectorAtom);
  let minuteTimer: ReturnType<typeof setTimeout> | undefined;
  let sessionTimer: ReturnType<typeof setTimeout> | undefined;
  let said: SaidInSession = NOTHING_SAID;
  let away = false;

  const documents = () => ({ cat: store.get(catStateAtom), play: store.get(catPlayAtom) });
  const write = ({ cat, play }: ReturnType<typeof documents>) => {
    store.set(catStateAtom, cat);
    store.set(catPlayAtom, play);
  };

  const asleep = () => catAsleep(store, director, now());

  const tick = () => {
    write(tickEnergy(documents(), now(), asleep()));
    maybeGreet();
  };
  const scheduleMinute = () => {
    if (minuteTimer !== undefined) clearTimeout(minuteTimer);
    minuteTimer = undefined;
    if (hidden()) return;
    const at = now();
    const since = at - store.get(catPlayAtom).energyTickAt;
    const wait = since >= 0 && since < MINUTE_MS ? MINUTE_MS - since : MINUTE_MS;
    minuteTimer = setTimeout(() => {
      tick();
      scheduleMinute();
    }, wait);
  };

  const maybeGreet = () => {
    if (hidden() || store.get(catInViewAtom).length === 0) return;
    const at = now();
    const greeting = greet(store.get(catPlayAtom), at, store.get(streakAtom).lastActiveDay);
    if (!greeting.line) return;
    store.set(catPlayAtom, greeting.play);
    sayLine(store, greeting.line, undefined, at);
  };

  // Focus: the room cat sleeps while a session or set runs, and the session's lines come once.
  let running = focusRuns(store.get(focusCurrentAtom), store.get(focusRunAtom));
  let sessionId = store.get(focusCurrentAtom)?.status === "running" ? store.get(focusCurrentAtom)!.id : null;
  let runPhase = store.get(focusRunAtom)?.phase ?? null;
  director.setDetox(running, now());

  const sessionLine = () => {
    const session = store.get(focusCurrentAtom);
    if (sessionTimer !== undefined) clearTimeout(sessionTimer);
    sessionTimer = undefined;
    if (!session || session.status !== "running" || session.pausedAt !== null || hidden()) return;
    const at = now();
    const before = focusDayBefore(store.get(focusHistoryAtom), sessionDay(session), session.id);
    const bonusReached =
      !before.bonusPaid && Math.floor((before.ms + elapsed(session, at)) / MINUTE_MS) >= tuning.rewards.focusDayBonusAtMinutes;
    const due = sessionLineDue(said, {
      sessionId: session.id,
      single: session.run === null,
      plannedMs: plannedMs(session),
      elapsedMs: elapsed(session, at),
      bonusReached,
    });
    said = due.said;
    if (due.line) sayLine(store, due.line, undefined, at);
    // Two lines due together come one after the other, the second once the first has been read.
    const soonest = Math.min(...sessionMoments(session, at, before), due.line ? at + tuning.cat.lineShowMs : Infinity);
    if (Number.isFinite(soonest)) sessionTimer = setTimeout(sessionLine, Math.max(1, soonest - at));
  };

  const focusChanged = () => {
    const session = store.get(focusCurrentAtom);
    const run = store.get(focusRunAtom);
    const at = now();
    const nowRunning = focusRuns(session, run);
    if (nowRunning !== running) {
      running = nowRunning;
      director.setDetox(running, at);
    }
    const liveId = session?.status === "running" ? session.id : null;
    if (liveId !== null && liveId !== sessionId && (run === null || run.round === 1)) sayLine(store, CAT_LINES.keepWatch, undefined, at);
    sessionId = liveId;
    const phase = run?.phase ?? null;
    if (run && phase !== runPhase) {
      if (phase === "rest") sayLine(store, run.round % 2 === 1 ? "focus.restLine.1" : "focus.restLine.2", undefined, at);
      else if (phase === "ready") sayLine(store, "focus.readyLine", undefined, at);
    }
    runPhase = phase;
    sessionLine();
  };

  const visibilityChanged = () => {
    const at = now();
    if (hidden()) {
      if (!away) {
        away = true;
        store.set(catStateAtom, wentAway(store.get(catStateAtom), at));
      }
      if (minuteTimer !== undefined) clearTimeout(minuteTimer);
      if (sessionTimer !== undefined) clearTimeout(sessionTimer);
      minuteTimer = sessionTimer = undefined;
      return;
    }
    if (away) {
      away = false;
      write(returned(documents(), at));
    }
    scheduleMinute();
    sessionLine();
    maybeGreet();
  };

  // The start is a return too: the time since the cat was last seen counts as time closed.
  write(returned(documents(), now()));
  const stops = [
    store.sub(focusCurrentAtom, focusChanged),
    store.sub(focusRunAtom, focusChanged),
    store.sub(catInViewAtom, maybeGreet),
  ];
  page?.addEventListener("visibilitychange", visibilityChanged);
  if (hidden()) visibilityChanged();
  else {
    scheduleMinute();
    sessionLine();
    maybeGreet();
  }

  return () => {
    for (const stop of stops) stop();
    page?.removeEventListener("visibilitychange", visibilityChanged);
    if (minuteTimer !== undefined) clearTimeout(minuteTimer);
    if (sessionTimer !== undefined) clearTimeout(sessionTimer);
    if (!hidden()) store.set(catStateAtom, wentAway(store.get(catStateAtom), now()));
  };
}
