import { addDays, diffDays, type DayKey } from "../../time";
import type { Habit, HabitLog } from "./documents";
import { loggedDaysOf } from "./schedule";
import { streakUnitOf, streakWalk, type StreakUnit } from "./stats";

// Paw stamps: marks a habit collects for the days it was kept and for its best streak. Which
// stamps are earned follows the lifetime figures (so they survive a device change); on which day
// each was earned is rebuilt from the local logs where they tell it.

export const PAW_STAMP_THRESHOLDS = [1, 3, 7, 14, 21, 30, 50, 75, 100, 150, 200, 250, 365, 500, 750, 1000] as const;
export const STREAK_STAMP_DAYS = [5, 10, 20, 45, 60, 90, 120, 180, 365] as const;
export const STREAK_STAMP_WEEKS = [2, 4, 8, 12, 16, 26, 39, 52] as const;

/** Kept stamps get a date only while the local logs start within this many days. */
export const STAMP_DATE_DAYS = 90;

export type StampKind = "kept" | "streak";

export interface PawStamp {
  readonly kind: StampKind;
  /** The threshold: days kept, or the streak's length in the habit's unit. */
  readonly at: number;
  /** "{kind}-{at}". */
  readonly key: string;
}

export function stampKey(kind: StampKind, at: number): string {
  return `${kind}-${at}`;
}

export function streakStampThresholds(unit: StreakUnit): readonly number[] {
  return unit === "week" ? STREAK_STAMP_WEEKS : STREAK_STAMP_DAYS;
}

/** Every stamp the habit can collect, smallest first; a kept stamp before a streak stamp of equal size. */
export function stampCollection(habit: Pick<Habit, "schedule">): PawStamp[] {
  const unit = streakUnitOf(habit);
  // A weekly habit's kept stamps are measured in weeks too, so the two kinds interleave sensibly.
  const perWeek = habit.schedule.type === "weekly" ? habit.schedule.times : 1;
  const sized = [
    ...PAW_STAMP_THRESHOLDS.map((at) => ({ kind: "kept" as const, at, size: at / perWeek, rank: 0 })),
    ...streakStampThresholds(unit).map((at) => ({ kind: "streak" as const, at, size: at, rank: 1 })),
  ];
  sized.sort((a, b) => a.size - b.size || a.rank - b.rank);
  return sized.map(({ kind, at }) => ({ kind, at, key: stampKey(kind, at) }));
}

/** The figures stamps are earned by. */
export interface StampFigures {
  /** Lifetime days kept. */
  readonly kept: number;
  /** The best streak as shown. */
  readonly best: number;
}

export function isStampEarned(stamp: PawStamp, figures: StampFigures): boolean {
  return (stamp.kind === "kept" ? figures.kept : figures.best) >= stamp.at;
}

/** The largest threshold t with before < t ≤ after, or null when none was crossed. */
export function crossedThreshold(thresholds: readonly number[], before: number, after: number): number | null {
  let crossed: number | null = null;
  for (const threshold of thresholds) if (before < threshold && threshold <= after) crossed = threshold;
  return crossed;
}

export interface StampCrossing {
  readonly kept: number | null;
  readonly streak: number | null;
  readonly unit: StreakUnit;
}

/** The newest stamp of each kind that a change of figures earned; null when none. */
export function stampCrossing(
  habit: Pick<Habit, "schedule">,
  before: StampFigures,
  after: StampFigures,
): StampCrossing | null {
  const unit = streakUnitOf(habit);
  const kept = crossedThreshold(PAW_STAMP_THRESHOLDS, before.kept, after.kept);
  const streak = crossedThreshold(streakStampThresholds(unit), before.best, after.best);
  return kept === null && streak === null ? null : { kept, streak, unit };
}

export const STAMP_WINDOW = 3;

/**
 * The three stamps the habit screen shows: from one before the last earned stamp, moved back so
 * that three fit; the first three when none is earned yet.
 */
export function stampWindow<T>(collection: readonly T[], earned: (stamp: T) => boolean): T[] {
  let last = -1;
  collection.forEach((stamp, index) => {
    if (earned(stamp)) last = index;
  });
  const start = Math.max(0, Math.min(last - 1, collection.length - STAMP_WINDOW));
  return collection.slice(start, start + STAMP_WINDOW);
}

/**
 * The day each earned stamp was earned on, by key, where the local logs can tell. `lifetimeKept`
 * counts days kept everywhere; the ones missing from the local logs (m) come before the first
 * local day, so the n-th day kept is the local day at position n − m. Those positions are only
 * trusted while the local logs start recently; streak dates need the full history (m = 0).
 */
export function stampDates(
  habit: Pick<Habit, "id" | "schedule">,
  logs: readonly HabitLog[],
  today: DayKey,
  lifetimeKept: number,
): Map<string, DayKey> {
  const dates = new Map<string, DayKey>();
  const local = [...loggedDaysOf(habit.id, logs)].filter((day) => diffDays(today, day) >= 0).sort();
  const missing = Math.max(0, lifetimeKept - local.length);
  const first = local[0];
  const keptDatable = first !== undefined && (missing === 0 || diffDays(first, addDays(today, -(STAMP_DATE_DAYS - 1))) >= 0);
  if (keptDatable) {
    for (const at of PAW_STAMP_THRESHOLDS) {
      const day = at > missing ? local[at - missing - 1] : undefined;
      if (day !== undefined) dates.set(stampKey("kept", at), day);
    }
  }
  if (missing === 0) {
    const thresholds = streakStampThresholds(streakUnitOf(habit));
    let longest = 0;
    for (const step of streakWalk(habit, logs, today)) {
      if (step.run <= longest || step.doneOn === null) continue;
      longest = step.run;
      if (thresholds.includes(longest)) dates.set(stampKey("streak", longest), step.doneOn);
    }
  }
  return dates;
}
