import { dayKeyOf, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import type { FocusSession } from "./documents";

// One focus session as a pure state machine over timestamps. Nothing here reads the clock: every
// function takes the time it is asked about, so a view, a timer that fires late and a test all
// get the same answer for the same moment.

const MINUTE_MS = 60_000;
const { focus, rewards } = tuning;

export function plannedMs(session: Pick<FocusSession, "plannedMinutes">): number {
  return session.plannedMinutes * MINUTE_MS;
}

/** Total paused time; the pause under way counts up to `t` when a time is given. */
export function pausedTotal(session: FocusSession, t?: number): number {
  const current = session.pausedAt !== null && t !== undefined ? Math.max(0, t - session.pausedAt) : 0;
  return session.pausedMs + current;
}

/**
 * Where the session ends. Without a time only finished pauses count, so a paused session shows
 * the end it had when the pause began; with one, the pause so far pushes the end out.
 */
export function plannedEnd(session: FocusSession, t?: number): number {
  return session.startedAt + plannedMs(session) + pausedTotal(session, t);
}

/** Focused time so far: the clock stops at the end, or while paused, and never exceeds the plan. */
export function elapsed(session: FocusSession, t: number): number {
  const until = session.endedAt ?? session.pausedAt ?? t;
  return Math.min(Math.max(until - session.startedAt - session.pausedMs, 0), plannedMs(session));
}

export function remaining(session: FocusSession, t: number): number {
  return Math.max(0, plannedMs(session) - elapsed(session, t));
}

export function isPaused(session: FocusSession): boolean {
  return session.status === "running" && session.pausedAt !== null;
}

/** When the pause under way saves and ends the session, or null when not paused. */
export function pauseEndsAt(session: FocusSession): number | null {
  return session.pausedAt === null ? null : session.pausedAt + focus.pauseMaxMs;
}

export function wandered(session: Pick<FocusSession, "backgroundMs">): boolean {
  return session.backgroundMs > focus.wanderThresholdMs;
}

/** Finished and at least a minute long: only such a session is kept, paid and counted. */
export function rewardable(session: FocusSession): boolean {
  return (
    session.status !== "running" &&
    session.endedAt !== null &&
    elapsed(session, session.endedAt) >= rewards.focusMinMinutes * MINUTE_MS
  );
}

/** Whole focused minutes of a finished session (its pay counts these across the day). */
export function wholeMinutes(session: FocusSession): number {
  return Math.floor(elapsed(session, session.endedAt ?? session.startedAt) / MINUTE_MS);
}

/** A session belongs to the day it started on. */
export function sessionDay(session: Pick<FocusSession, "startedAt">): DayKey {
  return dayKeyOf(session.startedAt);
}

/**
 * A countdown as minutes and two-digit seconds ("24:07"). The time is rounded up, so the clock
 * reads 0:00 only once nothing is left, and 25:00 for the whole first second.
 */
export function clockText(ms: number): string {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// The transitions. Each returns the same object when nothing changes, so a caller can tell a
// no-op apart without comparing fields.

export function pauseSession(session: FocusSession, t: number): FocusSession {
  if (session.status !== "running" || session.pausedAt !== null) return session;
  return { ...session, pausedAt: t };
}

export function resumeSession(session: FocusSession, t: number): FocusSession {
  if (session.status !== "running" || session.pausedAt === null) return session;
  return closePause(session, t);
}

function closePause(session: FocusSession, t: number): FocusSession {
  if (session.pausedAt === null) return session;
  return { ...session, pausedMs: session.pausedMs + Math.max(0, t - session.pausedAt), pausedAt: null };
}

/**
 * The session as it stands at `t`: a pause that has run out saves and ends it at the pause's
 * end, and a running one ends at its planned end. A pause that began after the planned end had
 * already passed (nobody looked in between) doesn't hold the session open: it ended on time.
 */
export function reconcileSession(session: FocusSession, t: number): FocusSession {
  if (session.status !== "running") return session;
  const onTime = plannedEnd(session);
  if (session.pausedAt !== null) {
    if (session.pausedAt >= onTime) return { ...session, pausedAt: null, status: "completed", endedAt: onTime };
    const pauseEnd = session.pausedAt + focus.pauseMaxMs;
    if (t < pauseEnd) return session;
    return { ...closePause(session, pauseEnd), status: "completed", endedAt: pauseEnd, pausedOut: true };
  }
  if (t < onTime) return session;
  return { ...session, status: "completed", endedAt: onTime };
}

/** Finishes the session at `t`, unless it had already ended by itself before then. */
export function completeSession(session: FocusSession, t: number): FocusSession {
  const reconciled = reconcileSession(session, t);
  if (reconciled.status !== "running") return reconciled;
  return { ...closePause(reconciled, t), status: "completed", endedAt: t };
}

/** Ends the session early at `t`; one that had already ended by itself keeps that ending. */
export function cancelSession(session: FocusSession, t: number): FocusSession {
  const reconciled = reconcileSession(session, t);
  if (reconciled.status !== "running") return reconciled;
  const open = closePause(reconciled, t);
  return { ...open, status: "cancelled", endedAt: Math.min(t, plannedEnd(open)) };
}

/** Adds time spent away from the app to a running session. */
export function addBackground(session: FocusSession, ms: number): FocusSession {
  if (session.status !== "running" || !(ms > 0)) return session;
  return { ...session, backgroundMs: session.backgroundMs + ms };
}

// Starting.

function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

/** A length from the picker: whole steps of 5 within 5..120; anything unreadable gives 25. */
export function pickerMinutes(minutes: unknown): number {
  if (typeof minutes !== "number" || !Number.isFinite(minutes)) return focus.defaultMinutes;
  const step = focus.customStepMinutes;
  return clamp(Math.round(minutes / step) * step, focus.customMinMinutes, focus.customMaxMinutes);
}

/**
 * A free length (from a link or a widget): a whole minute within 5..120, not bound to the
 * picker's steps; anything that isn't a number gives 25.
 */
export function freeMinutes(minutes: unknown): number {
  const value =
    typeof minutes === "number" ? minutes : typeof minutes === "string" && minutes.trim() !== "" ? Number(minutes) : NaN;
  if (!Number.isFinite(value)) return focus.defaultMinutes;
  return clamp(Math.round(value), focus.customMinMinutes, focus.customMaxMinutes);
}

/** A round length: a multiple of 5 within 15..60; anything unreadable gives 25. */
export function roundLength(minutes: unknown): number {
  if (typeof minutes !== "number" || !Number.isFinite(minutes)) return tuning.pomodoro.defaultRoundMinutes;
  const step = focus.customStepMinutes;
  return clamp(Math.round(minutes / step) * step, tuning.pomodoro.roundMinMinutes, tuning.pomodoro.roundMaxMinutes);
}

/** An intention as stored: trimmed, at most 40 characters, and null when nothing is left. */
export function normaliseIntent(intent: string | null | undefined): string | null {
  if (typeof intent !== "string") return null;
  const trimmed = Array.from(intent.trim()).slice(0, focus.intentMaxLength).join("").trim();
  return trimmed === "" ? null : trimmed;
}

/**
 * When a session asked to start at `startedAt` really starts: a start made elsewhere (a widget,
 * another device) may lie in the past, but never more than the session's own length ago, and
 * never in the future.
 */
export function clampStart(startedAt: number | undefined, minutes: number, t: number): number {
  if (startedAt === undefined || !Number.isFinite(startedAt)) return t;
  return clamp(Math.floor(startedAt), t - minutes * MINUTE_MS, t);
}

export interface NewSession {
  readonly id: string;
  readonly minutes: number;
  readonly startedAt: number;
  readonly habitId?: string | null;
  readonly intent?: string | null;
  readonly run?: FocusSession["run"];
  readonly backgroundMs?: number;
}

export function newSession(start: NewSession): FocusSession {
  return {
    id: start.id,
    startedAt: start.startedAt,
    plannedMinutes: start.minutes,
    status: "running",
    endedAt: null,
    habitId: start.habitId ?? null,
    intent: normaliseIntent(start.intent),
    backgroundMs: start.backgroundMs ?? 0,
    rating: null,
    pausedAt: null,
    pausedMs: 0,
    coinsEarned: 0,
    bonusEarned: 0,
    outcome: null,
    run: start.run ?? null,
    pausedOut: false,
  };
}
