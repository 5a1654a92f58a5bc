import { addDays, diffDays, type DayKey } from "../../time";
import type { Streak } from "./documents";

// The day streak: consecutive application days with any activity (a habit ticked, a focus
// session that paid or completed). It is recorded as the days happen, so it survives logs being
// trimmed, and a late tick from another device can only ever lengthen it.

export interface StreakRecording {
  readonly streak: Streak;
  /** The run grew by this day. */
  readonly extended: boolean;
  /** A run of one or more days was broken and starts again at 1. */
  readonly reset: boolean;
}

/** The streak once `day` has been active. A day at or before the last active one changes nothing. */
export function recordStreakDay(streak: Streak, day: DayKey): StreakRecording {
  const last = streak.lastActiveDay;
  if (last !== null && diffDays(day, last) <= 0) return { streak, extended: false, reset: false };
  const gap = last === null ? Infinity : diffDays(day, last);
  const current = gap === 1 ? streak.current + 1 : 1;
  return {
    streak: {
      current,
      best: Math.max(streak.best, current),
      lastActiveDay: day,
      freezes: 0,
      lastFreezeEarnedAt: 0,
    },
    extended: gap === 1,
    reset: gap > 1 && streak.current > 0,
  };
}

/**
 * The streak shown on `today`: a run stays on show through the whole day after its last active
 * day, so the user still has that day to keep it, and is gone the day after.
 */
export function displayedStreak(streak: Streak, today: DayKey): number {
  if (streak.lastActiveDay === null) return 0;
  return diffDays(today, streak.lastActiveDay) <= 1 ? streak.current : 0;
}

/**
 * The streak once `lateDay`, a day already past, turns out to have been active. `activeDays`
 * holds every day known to be active (habit log days, focus days). When the late day fills a
 * gap, the run is counted again from the last active day backwards through known active days.
 */
export function recordLateStreakDay(streak: Streak, lateDay: DayKey, activeDays: ReadonlySet<DayKey>): Streak {
  const last = streak.lastActiveDay;
  if (last === null || diffDays(last, lateDay) < 0) return recordStreakDay(streak, lateDay).streak;
  if (last === lateDay) return streak;
  let run = 0;
  for (let day = last; day === last || day === lateDay || activeDays.has(day); day = addDays(day, -1)) run++;
  if (run <= streak.current) return streak;
  return { ...streak, current: run, best: Math.max(streak.best, run) };
}
