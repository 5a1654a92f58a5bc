import { atom } from "jotai/vanilla";
import { appJotaiStore, type AppJotaiStore } from "../../app/store";
import { t } from "../../i18n";
import { newSessionId } from "../../ids";
import { dayKeyOf, diffDays, now } from "../../time";
import { tuning } from "../../tuning";
import {
  activeDaysOf,
  catStateAtom,
  dueOn,
  grantReward,
  habitLogsAtom,
  habitsAtom,
  isDoneOn,
  progressMetaAtom,
  recordLateStreakDay,
  recordStreakDay,
  setHabitOnPastDay,
  settleActiveDay,
  streakAtom,
  toggleHabitToday,
  type FocusTotals,
} from "../habits";
import {
  focusCurrentAtom,
  focusHistoryAtom,
  focusPrefsAtom,
  focusRunAtom,
  type FocusRun,
  type FocusSession,
  type SessionOutcome,
} from "./documents";
import { foldedTotals, type FoldedMonths } from "../progress/records";
import { storeFocusHistory } from "../progress/trim";
import { NO_PAY, settleFocus, type FocusPay } from "./pay";
import { CATCH_UP_SLACK_MS, afterRound, newRun, nextRound, reconcileRun, withFinishAfterRound, type RunChange, type RunEndReason } from "./run";
import {
  addBackground,
  cancelSession,
  clampStart,
  completeSession,
  freeMinutes,
  newSession,
  pauseSession,
  plannedEnd,
  reconcileSession,
  resumeSession,
  rewardable,
  sessionDay,
  pickerMinutes,
  wholeMinutes,
} from "./session";
import { rewardOf, setSummary, type FinishRecord, type FocusReward } from "./summary";
import { restOverAnnouncement, roundDoneAnnouncement } from "./texts";

// The focus operations: starting, pausing, finishing and leaving sessions and sets, over the
// stored current session, run and history. Every operation first brings the stored state up to
// the present (a boundary may have passed while nobody looked), then acts. The results that a
// screen must show — the finish record, the announcement of a round's end — are also left in
// cells, because a timer or a return to the app can produce them with no screen asking.

/** How a settled session ended, as the reward's listeners hear it. */
export type SettleStatus = "start_over" | "paused_out" | "completed" | "left";

/** The latest finished session or set, for the result screen; cleared when that screen closes. */
export const focusResultAtom = atom<FinishRecord | null>(null);

/**
 * Whether the session layer is in front. The screens set it when the user brings the layer
 * forward; the engine's timers set it when a session ends while the layer isn't showing.
 */
export const sessionLayerOpenAtom = atom(false);

export interface FocusAnnouncement {
  readonly text: string;
  readonly at: number;
}

/** The latest thing the session layer should say aloud (a round's end, a rest's end). */
export const focusAnnouncementAtom = atom<FocusAnnouncement | null>(null);

/** What every operation may pass down: whether the page is in the background right now. */
export interface FocusContext {
  readonly hidden?: boolean;
}

/** The cat's name, which every line of the session layer speaks in. */
export const focusCatNameAtom = atom((get) => get(catStateAtom).name);

// Settling.

interface SettleOutcome {
  readonly kept: FocusSession | null;
  readonly pay: FocusPay;
  readonly habitTicked: string | null;
}

/** Ticks a habit for today through the habit rules, if it is due, open and tickable. */
function tickLinkedHabit(store: AppJotaiStore, habitId: string | null): string | null {
  if (habitId === null) return null;
  const habit = store.get(habitsAtom).find((entry) => entry.id === habitId);
  if (habit === undefined || habit.lock !== null) return null;
  const today = dayKeyOf(now());
  const logs = store.get(habitLogsAtom);
  if (dueOn(habit, logs, today) === undefined || isDoneOn(habitId, logs, today)) return null;
  return toggleHabitToday(habitId, store) === "checked" ? habit.name : null;
}

/**
 * Settles a finished session: into the history with its pay, the beans granted, the day made
 * active, and for a single session that ran its course, the linked habit ticked.
 */
function settle(
  store: AppJotaiStore,
  session: FocusSession,
  status: SettleStatus,
  tickHabit: boolean,
): SettleOutcome {
  const at = now();
  const today = dayKeyOf(at);
  const settled = settleFocus(store.get(focusHistoryAtom), session, today);
  storeFocusHistory(store, settled.history);
  if (settled.kept === null) return { kept: null, pay: NO_PAY, habitTicked: null };

  const minutes = wholeMinutes(settled.kept);
  const { pay } = settled;
  if (pay.coins > 0) {
    grantReward(
      {
        coins: pay.coins,
        source: "focus",
        label: t("focus.rewardLabel", { n: minutes }),
        details: { minutes, minutesToday: pay.minutesToday, dayBonus: pay.bonus > 0, capped: pay.capped, status },
      },
      { store },
    );
  }
  const completed = status === "completed" || status === "paused_out";
  if (completed) {
    // A completed session makes the day active even when the day's cap left it nothing to pay.
    if (pay.coins === 0) store.set(streakAtom, (streak) => recordStreakDay(streak, today).streak);
    settleActiveDay(store, at);
  }
  const habitTicked = tickHabit && status === "completed" && session.run === null ? tickLinkedHabit(store, session.habitId) : null;
  return { kept: settled.kept, pay, habitTicked };
}

function statusOf(session: FocusSession): SettleStatus {
  if (session.status === "cancelled") return "left";
  return session.pausedOut ? "paused_out" : "completed";
}

/** Ended while the page was hidden, or long enough ago that nobody saw it end. */
function endedAway(session: FocusSession | null, t: number, context: FocusContext): boolean {
  if (context.hidden) return true;
  return session?.endedAt != null && t - session.endedAt > CATCH_UP_SLACK_MS;
}

function finishSingle(store: AppJotaiStore, session: FocusSession, status: SettleStatus, context: FocusContext): FinishRecord {
  const outcome = settle(store, session, status, true);
  store.set(focusCurrentAtom, null);
  const record: FinishRecord = {
    session: outcome.kept ?? session,
    counted: outcome.kept !== null,
    reward: rewardOf(outcome.pay),
    away: endedAway(session, now(), context),
    set: null,
    habitTicked: outcome.habitTicked,
  };
  store.set(focusResultAtom, record);
  return record;
}

function announce(store: AppJotaiStore, text: string): void {
  store.set(focusAnnouncementAtom, { text, at: now() });
}

/**
 * Applies what a run went through: each finished round settled, the announcements made, and at
 * the end the set's summary, with the habit ticked when the set was sat to its close.
 */
function applyRunChanges(
  store: AppJotaiStore,
  before: FocusRun,
  changes: readonly RunChange[],
  context: FocusContext,
): FinishRecord | null {
  let run = before;
  let last: FocusSession | null = null;
  let lastRoundAway = false;
  for (const change of changes) {
    switch (change.type) {
      case "round-done": {
        const outcome = settle(store, change.session, statusOf(change.session), false);
        last = outcome.kept ?? change.session;
        lastRoundAway = endedAway(change.session, now(), context);
        run = { ...run, round: change.session.run?.round ?? run.round };
        break;
      }
      case "rest-done":
        announce(store, restOverAnnouncement(change.nextRound, run.shared));
        break;
      case "round-started":
        run = { ...run, round: change.session.run?.round ?? run.round };
        break;
      case "ended":
        return endRun(store, run, change.reason, last, lastRoundAway || Boolean(context.hidden));
    }
  }
  const current = store.get(focusRunAtom);
  if (last !== null && current?.phase === "rest") announce(store, roundDoneAnnouncement(current));
  return null;
}

function endRun(store: AppJotaiStore, run: FocusRun, reason: RunEndReason, last: FocusSession | null, away: boolean): FinishRecord {
  const history = store.get(focusHistoryAtom);
  const summary = setSummary(run, history, reason);
  const habitTicked = reason === "all" || reason === "finished_early" ? tickLinkedHabit(store, run.habitId) : null;
  const lastRound = last ?? history.find((entry) => entry.run?.id === run.id) ?? null;
  store.set(focusRunAtom, null);
  store.set(focusCurrentAtom, null);
  const record: FinishRecord = {
    session: lastRound,
    counted: summary.roundsSat > 0,
    reward: { coins: summary.coins, bonus: summary.bonus, capped: summary.capped },
    away,
    set: summary,
    habitTicked,
  };
  store.set(focusResultAtom, record);
  return record;
}

/**
 * Brings the stored session and run up to the present. Returns the finish record when the
 * session or set ended on the way.
 */
function catchUp(store: AppJotaiStore, at: number, context: FocusContext): FinishRecord | null {
  const run = store.get(focusRunAtom);
  const session = store.get(focusCurrentAtom);
  if (run !== null) {
    const reconciled = reconcileRun(run, session, at);
    if (reconciled.changes.length === 0) {
      if (reconciled.session !== session) store.set(focusCurrentAtom, reconciled.session);
      return null;
    }
    // The new state is stored first, so that what the changes trigger (a habit tick, listeners
    // of the grant) sees the run as it now stands.
    if (reconciled.run !== null) {
      store.set(focusRunAtom, reconciled.run);
      store.set(focusCurrentAtom, reconciled.session);
    }
    return applyRunChanges(store, run, reconciled.changes, context);
  }
  if (session === null) return null;
  if (session.run !== null) {
    // A round whose run is gone (dropped as unreadable, or left on another page): it ends as
    // left, and its minutes still count.
    const ended = cancelSession(session, at);
    return finishSingle(store, ended, statusOf(ended), context);
  }
  const reconciled = reconcileSession(session, at);
  if (reconciled.status === "running") return null;
  return finishSingle(store, reconciled, statusOf(reconciled), context);
}

// The operations of the focus screens.

export interface StartFocus {
  readonly minutes: number;
  /** A start made elsewhere (a widget, a link); clamped to at most `minutes` ago. */
  readonly startedAt?: number;
  readonly habitId?: string | null;
  readonly intent?: string | null;
  /** A free length from a link: a whole minute within 5..120 rather than a step of the picker. */
  readonly exactMinutes?: boolean;
}

/**
 * Starts a single session. Returns it, or the session already running; nothing while a set
 * exists.
 */
export function startFocus(start: StartFocus, store: AppJotaiStore = appJotaiStore): FocusSession | null {
  const at = now();
  catchUp(store, at, {});
  if (store.get(focusRunAtom) !== null) return null;
  const running = store.get(focusCurrentAtom);
  if (running !== null) return running;
  const minutes = start.exactMinutes ? freeMinutes(start.minutes) : pickerMinutes(start.minutes);
  const startedAt = clampStart(start.startedAt, minutes, at);
  const session = newSession({ id: newSessionId("f", startedAt), minutes, startedAt, habitId: start.habitId, intent: start.intent });
  store.set(focusCurrentAtom, session);
  if (!start.exactMinutes) store.set(focusPrefsAtom, { lastPresetMinutes: minutes });
  // A start in the past may already be over.
  catchUp(store, at, {});
  return store.get(focusCurrentAtom) ?? session;
}

export interface StartSet {
  readonly roundMinutes: number;
  readonly intent?: string | null;
  readonly habitId?: string | null;
  /** A set shared in a room, and this page's part in it. */
  readonly shared?: boolean;
  readonly role?: FocusRun["role"];
}

/** Starts a pomodoro set and its first round; nothing while a session or set exists. */
export function startSet(start: StartSet, store: AppJotaiStore = appJotaiStore): FocusRun | null {
  const at = now();
  catchUp(store, at, {});
  if (store.get(focusRunAtom) !== null || store.get(focusCurrentAtom) !== null) return null;
  const { run, session } = newRun({
    runId: newSessionId("p", at),
    sessionId: newSessionId("f", at),
    roundMinutes: start.roundMinutes,
    startedAt: at,
    intent: start.intent,
    habitId: start.habitId,
    shared: start.shared,
    role: start.role,
  });
  store.set(focusRunAtom, run);
  store.set(focusCurrentAtom, session);
  return run;
}

export function pauseFocus(store: AppJotaiStore = appJotaiStore): void {
  const at = now();
  catchUp(store, at, {});
  const session = store.get(focusCurrentAtom);
  if (session !== null) store.set(focusCurrentAtom, pauseSession(session, at));
}

export function resumeFocus(store: AppJotaiStore = appJotaiStore): void {
  const at = now();
  catchUp(store, at, {});
  const session = store.get(focusCurrentAtom);
  if (session !== null) store.set(focusCurrentAtom, resumeSession(session, at));
}

/** Adds time spent away from the app to the running session. */
export function addFocusBackground(ms: number, store: AppJotaiStore = appJotaiStore): void {
  const session = store.get(focusCurrentAtom);
  if (session === null) return;
  const next = addBackground(session, ms);
  if (next !== session) store.set(focusCurrentAtom, next);
}

/**
 * Notes a stretch in the background, from `since` to now: the part of it in which the session
 * was focusing (not paused, not past its end) counts as time away.
 */
export function addTimeAway(since: number, store: AppJotaiStore = appJotaiStore): void {
  const at = now();
  const session = store.get(focusCurrentAtom);
  if (session === null || session.status !== "running") return;
  const from = Math.max(since, session.startedAt);
  const to = Math.min(at, plannedEnd(session, at), session.pausedAt ?? at);
  if (to > from) addFocusBackground(to - from, store);
}

/**
 * Finishes now: a single session ends as completed; in a set, the round ends and the set rests
 * (or ends, after its last round); from a rest or the ready wait, the set ends early.
 */
export function completeFocus(store: AppJotaiStore = appJotaiStore, context: FocusContext = {}): FinishRecord | null {
  const at = now();
  const caught = catchUp(store, at, context);
  if (caught !== null) return caught;
  const run = store.get(focusRunAtom);
  const session = store.get(focusCurrentAtom);
  if (run !== null) {
    if (run.phase !== "focus" || session === null) return endRun(store, run, "finished_early", null, false);
    const after = afterRound(run, completeSession(session, at));
    if (after.run !== null) {
      store.set(focusRunAtom, after.run);
      store.set(focusCurrentAtom, null);
    }
    return applyRunChanges(store, run, after.changes, context);
  }
  if (session === null) return null;
  return finishSingle(store, completeSession(session, at), "completed", context);
}

/** Ends early. A single session ends as left; a set is left, in a round or between rounds. */
export function cancelFocus(store: AppJotaiStore = appJotaiStore, context: FocusContext = {}): FinishRecord | null {
  const at = now();
  const caught = catchUp(store, at, context);
  if (caught !== null) return caught;
  const run = store.get(focusRunAtom);
  const session = store.get(focusCurrentAtom);
  if (run !== null) {
    if (run.phase === "focus" && session !== null) {
      const outcome = settle(store, cancelSession(session, at), "left", false);
      return endRun(store, run, "left_in_round", outcome.kept ?? null, false);
    }
    return endRun(store, run, "left_in_rest", null, false);
  }
  if (session === null) return null;
  return finishSingle(store, cancelSession(session, at), "left", context);
}

export interface StartOver {
  readonly minutes?: number;
  readonly startedAt?: number;
}

/**
 * Ends the single session under way (its minutes count) and starts a fresh one with the same
 * length, intention and habit. Nothing in a set.
 */
export function startOverFocus(
  options: StartOver = {},
  store: AppJotaiStore = appJotaiStore,
): { kept: FocusReward; session: FocusSession } | null {
  const at = now();
  catchUp(store, at, {});
  const session = store.get(focusCurrentAtom);
  if (session === null || store.get(focusRunAtom) !== null) return null;
  const outcome = settle(store, completeSession(session, at), "start_over", false);
  store.set(focusCurrentAtom, null);
  const minutes = options.minutes === undefined ? session.plannedMinutes : freeMinutes(options.minutes);
  const startedAt = clampStart(options.startedAt, minutes, at);
  const fresh = newSession({
    id: newSessionId("f", startedAt),
    minutes,
    startedAt,
    habitId: session.habitId,
    intent: session.intent,
  });
  store.set(focusCurrentAtom, fresh);
  return { kept: rewardOf(outcome.pay), session: fresh };
}

export interface Restart {
  readonly pomodoro: boolean;
  /** The session's length, or the round length of a set. */
  readonly minutes: number;
  readonly intent?: string | null;
  readonly habitId?: string | null;
}

/** Ends whatever runs (what was sat still counts) and starts a new session or set. */
export function restartFocus(restart: Restart, store: AppJotaiStore = appJotaiStore): { kept: number } {
  const at = now();
  catchUp(store, at, {});
  const run = store.get(focusRunAtom);
  const session = store.get(focusCurrentAtom);
  const intent = restart.intent === undefined ? (session?.intent ?? run?.intent ?? null) : restart.intent;
  const habitId = restart.habitId === undefined ? (session?.habitId ?? run?.habitId ?? null) : restart.habitId;
  let kept = 0;
  if (session !== null) kept = settle(store, completeSession(session, at), "start_over", false).pay.coins;
  store.set(focusCurrentAtom, null);
  store.set(focusRunAtom, null);
  if (restart.pomodoro) startSet({ roundMinutes: restart.minutes, intent, habitId }, store);
  else startFocus({ minutes: restart.minutes, intent, habitId }, store);
  return { kept };
}

/**
 * Brings the stored state up to now; called on the boundary timers and when the app comes back
 * to the foreground. `completed` is the finish record when something ended on the way.
 */
export function reconcileFocus(
  store: AppJotaiStore = appJotaiStore,
  context: FocusContext = {},
): { session: FocusSession | null; completed: FinishRecord | null } {
  const completed = catchUp(store, now(), context);
  return { session: store.get(focusCurrentAtom), completed };
}

/** In a set, starts the next round now, from a rest or the ready wait. */
export function startNextRound(store: AppJotaiStore = appJotaiStore): FocusSession | null {
  const at = now();
  catchUp(store, at, {});
  const run = store.get(focusRunAtom);
  if (run === null || store.get(focusCurrentAtom) !== null) return null;
  const next = nextRound(run, newSessionId("f", at), at);
  if (next === null) return null;
  store.set(focusRunAtom, next.run);
  store.set(focusCurrentAtom, next.session);
  return next.session;
}

/** During a set's round, makes it the last (or not any more). */
export function setFinishAfterRound(flag: boolean, store: AppJotaiStore = appJotaiStore): void {
  catchUp(store, now(), {});
  const run = store.get(focusRunAtom);
  if (run === null) return;
  const next = withFinishAfterRound(run, flag);
  if (next !== run) store.set(focusRunAtom, next);
}

/** Records the user's own verdict on a finished session. */
export function setFocusOutcome(sessionId: string, outcome: SessionOutcome, store: AppJotaiStore = appJotaiStore): void {
  const history = store.get(focusHistoryAtom);
  if (!history.some((entry) => entry.id === sessionId)) return;
  store.set(
    focusHistoryAtom,
    history.map((entry) => (entry.id === sessionId ? { ...entry, outcome } : entry)),
  );
  const result = store.get(focusResultAtom);
  if (result?.session?.id === sessionId) store.set(focusResultAtom, { ...result, session: { ...result.session, outcome } });
}

/** Drops the current session (and its set) without recording anything. */
export function discardFocus(store: AppJotaiStore = appJotaiStore): void {
  store.set(focusCurrentAtom, null);
  store.set(focusRunAtom, null);
}

/** The focus part of the lifetime totals and active days, from the history. */
export function focusTotalsOf(history: readonly FocusSession[], folded?: FoldedMonths): FocusTotals {
  // Sessions trimmed from the history still count, from the months they were folded into.
  let { sessions, minutes } = foldedTotals(folded);
  const activeDays = new Set<string>();
  for (const session of history) {
    if (!rewardable(session)) continue;
    sessions++;
    minutes += wholeMinutes(session);
    if (session.coinsEarned > 0 || session.status === "completed") activeDays.add(sessionDay(session));
  }
  return { sessions, minutes, activeDays };
}

/** The cell the habit feature's lifetime totals read focus from. */
export const focusHistoryTotalsAtom = atom((get) => focusTotalsOf(get(focusHistoryAtom), get(progressMetaAtom).focusMonths));

/**
 * A finished session reported late by another device (a watch, say). Settled like any other;
 * one from an earlier day pays without counting for today's streak, records its own day in the
 * streak instead, and ticks its habit on that day when it completed.
 */
export function settleWatchFocus(session: FocusSession, store: AppJotaiStore = appJotaiStore): FinishRecord | null {
  if (session.status === "running" || session.endedAt === null) return null;
  if (store.get(focusHistoryAtom).some((entry) => entry.id === session.id)) return null;
  const at = now();
  const today = dayKeyOf(at);
  const day = sessionDay(session);
  const status = statusOf(session);
  if (day === today) {
    const outcome = settle(store, session, status, true);
    return { session: outcome.kept ?? session, counted: outcome.kept !== null, reward: rewardOf(outcome.pay), away: true, set: null, habitTicked: outcome.habitTicked };
  }

  const settled = settleFocus(store.get(focusHistoryAtom), session, today);
  storeFocusHistory(store, settled.history);
  if (settled.kept === null) return { session, counted: false, reward: rewardOf(NO_PAY), away: true, set: null, habitTicked: null };
  const { pay, kept } = settled;
  const minutes = wholeMinutes(kept);
  if (pay.coins > 0) {
    grantReward(
      {
        coins: pay.coins,
        source: "focus",
        label: t("focus.rewardLabel", { n: minutes }),
        countsForStreak: false,
        details: { minutes, minutesToday: pay.minutesToday, dayBonus: pay.bonus > 0, capped: pay.capped, status },
      },
      { store },
    );
  }
  const age = diffDays(today, day);
  const countsAsActive = pay.coins > 0 || kept.status === "completed";
  if (countsAsActive && age >= 1 && age <= tuning.habits.watchLateDays) {
    const activeDays = activeDaysOf(store.get(habitLogsAtom), focusTotalsOf(settled.history));
    store.set(streakAtom, (streak) => recordLateStreakDay(streak, day, activeDays));
  }
  let habitTicked: string | null = null;
  if (status === "completed" && kept.habitId !== null && kept.run === null) {
    const habit = store.get(habitsAtom).find((entry) => entry.id === kept.habitId);
    if (habit !== undefined && setHabitOnPastDay(habit.id, day, true, kept.endedAt ?? at, store) === "checked") habitTicked = habit.name;
  }
  return { session: kept, counted: true, reward: rewardOf(pay), away: true, set: null, habitTicked };
}
