import { newSessionId } from "../../ids";
import { tuning } from "../../tuning";
import type { FocusRun, FocusSession } from "./documents";
import { newSession, normaliseIntent, reconcileSession, roundLength, wandered } from "./session";

// A pomodoro set: rounds of focus with rests between them. The run record says where the set
// stands; the round being sat is the current session. Like the session, the run moves only by
// timestamps, so catching up after a night's sleep replays every boundary that passed, in order.

const MINUTE_MS = 60_000;
const { pomodoro } = tuning;

/**
 * How late a shared run may pick up its next round before the gap counts as time away: the
 * round itself starts at the rest's end either way, so the room stays in step.
 */
export const CATCH_UP_SLACK_MS = 5_000;

export type RunEndReason = "all" | "finished_early" | "paused_out" | "left_in_round" | "left_in_rest" | "timed_out";

/** Ends after which the set was sat to a close by the user's own choice or the clock. */
export const GRACEFUL_ENDS: ReadonlySet<RunEndReason> = new Set(["all", "finished_early", "timed_out", "left_in_rest"]);

/** Every step a reconciliation took, in order, for the engine to settle and announce. */
export type RunChange =
  | { readonly type: "round-done"; readonly session: FocusSession }
  | { readonly type: "rest-done"; readonly nextRound: number }
  | { readonly type: "round-started"; readonly session: FocusSession }
  | { readonly type: "ended"; readonly reason: RunEndReason; readonly graceful: boolean };

export interface RunState {
  readonly run: FocusRun | null;
  readonly session: FocusSession | null;
}

export interface Reconciled extends RunState {
  readonly changes: readonly RunChange[];
}

/** 10-minute rests after rounds of 40 minutes or more, 5 after shorter ones. */
export function restMinutesFor(roundMinutes: number): number {
  return roundMinutes >= pomodoro.longRoundFromMinutes ? pomodoro.longRoundRestMinutes : pomodoro.shortRestMinutes;
}

/** The whole set's planned length: every round and the rests between them. */
export function setMinutes(run: Pick<FocusRun, "rounds" | "roundMinutes" | "restMinutes">): number {
  return run.rounds * run.roundMinutes + (run.rounds - 1) * run.restMinutes;
}

export function isLastRound(run: FocusRun): boolean {
  return run.round >= run.rounds || run.finishAfterRound;
}

export interface NewRun {
  readonly runId: string;
  readonly sessionId: string;
  readonly roundMinutes: number;
  readonly startedAt: number;
  readonly intent?: string | null;
  readonly habitId?: string | null;
  readonly shared?: boolean;
  readonly role?: FocusRun["role"];
}

/** A new set and its first round. */
export function newRun(start: NewRun): { run: FocusRun; session: FocusSession } {
  const roundMinutes = roundLength(start.roundMinutes);
  const shared = start.shared ?? false;
  const run: FocusRun = {
    id: start.runId,
    roundMinutes,
    restMinutes: restMinutesFor(roundMinutes),
    rounds: pomodoro.rounds,
    round: 1,
    phase: "focus",
    phaseEndsAt: null,
    finishAfterRound: false,
    intent: normaliseIntent(start.intent),
    habitId: start.habitId ?? null,
    anyWandered: false,
    restsSkipped: 0,
    shared,
    role: start.role ?? "solo",
    together: shared,
    startedAt: start.startedAt,
  };
  return { run, session: roundSession(run, 1, start.sessionId, start.startedAt) };
}

function roundSession(run: FocusRun, round: number, id: string, startedAt: number, backgroundMs = 0): FocusSession {
  return newSession({
    id,
    minutes: run.roundMinutes,
    startedAt,
    habitId: run.habitId,
    intent: run.intent,
    run: { id: run.id, round, of: run.rounds },
    backgroundMs,
  });
}

function belongsTo(session: FocusSession | null, run: FocusRun): session is FocusSession {
  return session !== null && session.status === "running" && session.run?.id === run.id && session.run.round === run.round;
}

function ended(reason: RunEndReason): RunChange {
  return { type: "ended", reason, graceful: GRACEFUL_ENDS.has(reason) };
}

/**
 * Where a run goes once its round's session has ended (by the clock, a long pause, or the user
 * finishing it): the round is done, and the set either ends or rests.
 */
export function afterRound(run: FocusRun, finished: FocusSession): Reconciled {
  const changes: RunChange[] = [{ type: "round-done", session: finished }];
  const next = { ...run, anyWandered: run.anyWandered || wandered(finished) };
  if (finished.pausedOut) return { run: null, session: null, changes: [...changes, ended("paused_out")] };
  if (isLastRound(next)) {
    return { run: null, session: null, changes: [...changes, ended(next.round >= next.rounds ? "all" : "finished_early")] };
  }
  const endedAt = finished.endedAt ?? finished.startedAt;
  return { run: { ...next, phase: "rest", phaseEndsAt: endedAt + next.restMinutes * MINUTE_MS }, session: null, changes };
}

/**
 * Brings a run up to `t`. At most 4 × rounds + 4 steps: enough for every round, rest and wait of
 * the set to pass in one catch-up, and a bound that a damaged record can't turn into a loop.
 * `makeId` names the rounds a shared run starts by itself.
 */
export function reconcileRun(
  run: FocusRun,
  session: FocusSession | null,
  t: number,
  makeId: (at: number) => string = (at) => newSessionId("f", at),
): Reconciled {
  const changes: RunChange[] = [];
  let current = run;
  let sitting = session;
  const end = (reason: RunEndReason): Reconciled => {
    changes.push(ended(reason));
    return { run: null, session: null, changes };
  };

  for (let step = 0; step < 4 * run.rounds + 4; step++) {
    if (current.phase === "focus") {
      if (!belongsTo(sitting, current)) return end("left_in_round");
      const reconciled = reconcileSession(sitting, t);
      if (reconciled.status === "running") return { run: current, session: reconciled, changes };
      const after = afterRound(current, reconciled);
      changes.push(...after.changes);
      if (after.run === null) return { run: null, session: null, changes };
      current = after.run;
      sitting = null;
      continue;
    }

    const endsAt = current.phaseEndsAt;
    if (endsAt === null || endsAt > t) return { run: current, session: sitting, changes };
    if (current.phase === "ready") return end("timed_out");

    changes.push({ type: "rest-done", nextRound: current.round + 1 });
    if (current.round >= current.rounds) return end("all");
    if (current.shared) {
      // The room's next round began at the rest's end whether or not this page was awake.
      const late = t - endsAt;
      const away = late > CATCH_UP_SLACK_MS ? Math.min(late, current.roundMinutes * MINUTE_MS) : 0;
      const round = current.round + 1;
      current = { ...current, round, phase: "focus", phaseEndsAt: null, finishAfterRound: false };
      sitting = roundSession(current, round, makeId(endsAt), endsAt, away);
      changes.push({ type: "round-started", session: sitting });
      continue;
    }
    current = { ...current, phase: "ready", phaseEndsAt: endsAt + pomodoro.readyMaxMs };
  }
  return { run: current, session: sitting, changes };
}

/**
 * The next round, now, from a rest or the ready wait. Cutting a rest short counts a skipped rest;
 * starting from the wait doesn't, since that rest was had in full. A shared rest belongs to the
 * room and can't be cut short.
 */
export function nextRound(run: FocusRun, sessionId: string, t: number): { run: FocusRun; session: FocusSession } | null {
  if (run.phase === "focus" || run.round >= run.rounds) return null;
  if (run.shared && run.phase === "rest") return null;
  const round = run.round + 1;
  const next: FocusRun = {
    ...run,
    round,
    phase: "focus",
    phaseEndsAt: null,
    finishAfterRound: false,
    restsSkipped: run.restsSkipped + (run.phase === "rest" ? 1 : 0),
  };
  return { run: next, session: roundSession(next, round, sessionId, t) };
}

/** Marks the round under way as the set's last (or not); only during a round. */
export function withFinishAfterRound(run: FocusRun, flag: boolean): FocusRun {
  if (run.phase !== "focus" || run.finishAfterRound === flag) return run;
  return { ...run, finishAfterRound: flag };
}
