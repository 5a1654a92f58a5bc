import type { FocusRun, FocusSession, RunPhase } from "./documents";
import { plannedEnd } from "./session";

// Sets shared in a voice room: a guest's run follows the host's timetable. A timetable is
// compared by its anchor, the moment round 1 began (or would have) given where the set stands,
// so two pages that reached the same round by different routes still agree.

/** Anchors closer than this are the same timetable; clocks and networks are never exact. */
export const ADOPT_TOLERANCE_MS = 2_000;
/** A guest moves onto the host's timetable only when that shifts it by at most this. */
export const MAX_ADOPT_SHIFT_MS = 60_000;
/** Joining a round with less than this left waits for the next round instead. */
export const JOIN_MIN_LEFT_MS = 5 * 60_000;

const MINUTE_MS = 60_000;

export interface Schedule {
  readonly rounds: number;
  readonly round: number;
  readonly roundMinutes: number;
  readonly restMinutes: number;
  readonly phase: RunPhase;
  /** The end of the current phase: the round's end in "focus", the rest's end in "rest". */
  readonly phaseEndsAt: number | null;
}

/** The timetable a run and its round follow. */
export function scheduleOf(run: FocusRun, session: FocusSession | null): Schedule {
  const roundEnd = run.phase === "focus" && session !== null ? plannedEnd(session) : null;
  return {
    rounds: run.rounds,
    round: run.round,
    roundMinutes: run.roundMinutes,
    restMinutes: run.restMinutes,
    phase: run.phase,
    phaseEndsAt: run.phase === "focus" ? roundEnd : run.phaseEndsAt,
  };
}

/** When round 1 began by this timetable; null while it waits on a person (the ready wait). */
export function scheduleAnchor(schedule: Schedule): number | null {
  if (schedule.phaseEndsAt === null || schedule.phase === "ready") return null;
  const cycle = (schedule.roundMinutes + schedule.restMinutes) * MINUTE_MS;
  if (schedule.phase === "focus") {
    return schedule.phaseEndsAt - schedule.roundMinutes * MINUTE_MS - (schedule.round - 1) * cycle;
  }
  return schedule.phaseEndsAt - schedule.round * cycle;
}

function sameLengths(a: Schedule, b: Schedule): boolean {
  return a.rounds === b.rounds && a.roundMinutes === b.roundMinutes && a.restMinutes === b.restMinutes;
}

/** Two timetables differ when a length differs or their anchors are more than 2 s apart. */
export function schedulesDiffer(a: Schedule, b: Schedule): boolean {
  if (!sameLengths(a, b)) return true;
  const anchorA = scheduleAnchor(a);
  const anchorB = scheduleAnchor(b);
  if (anchorA === null || anchorB === null) return anchorA !== anchorB || a.round !== b.round || a.phase !== b.phase;
  return Math.abs(anchorA - anchorB) > ADOPT_TOLERANCE_MS;
}

/**
 * The host's timetable for a guest to follow, or null when the guest should keep its own: the
 * lengths must match and the move may be at most a minute, so that adopting never takes a
 * visible bite out of a round.
 */
export function adoptableSchedule(guest: Schedule, host: Schedule): Schedule | null {
  if (!sameLengths(guest, host)) return null;
  const guestAnchor = scheduleAnchor(guest);
  const hostAnchor = scheduleAnchor(host);
  if (guestAnchor === null || hostAnchor === null) return null;
  return Math.abs(hostAnchor - guestAnchor) <= MAX_ADOPT_SHIFT_MS ? host : null;
}

/**
 * A guest's run and round moved onto an adopted timetable: the round and phase are the host's,
 * and the round's start shifts by the anchors' difference.
 */
export function adoptSchedule(run: FocusRun, session: FocusSession | null, host: Schedule): { run: FocusRun; session: FocusSession | null } {
  const guestAnchor = scheduleAnchor(scheduleOf(run, session));
  const hostAnchor = scheduleAnchor(host);
  const shift = guestAnchor === null || hostAnchor === null ? 0 : hostAnchor - guestAnchor;
  const next: FocusRun = {
    ...run,
    round: host.round,
    phase: host.phase,
    phaseEndsAt: host.phase === "focus" ? null : host.phaseEndsAt,
  };
  const moved =
    session === null || host.phase !== "focus"
      ? session
      : { ...session, startedAt: session.startedAt + shift, run: { id: run.id, round: host.round, of: host.rounds } };
  return { run: next, session: moved };
}

/**
 * When a guest joining the room's set starts its first round: now, unless the round under way
 * has less than 5 minutes left, in which case at the start of the next one.
 */
export function joinAt(host: Schedule, t: number): number {
  if (host.phase !== "focus" || host.phaseEndsAt === null) return t;
  if (host.phaseEndsAt - t >= JOIN_MIN_LEFT_MS || host.round >= host.rounds) return t;
  return host.phaseEndsAt + host.restMinutes * MINUTE_MS;
}
