import type { DayKey } from "../../time";
import type { HabitLog } from "./documents";

// Lifetime totals: what the user has done in all, never stored. A device only holds part of the
// history, so once the server has reported its own totals the figures shown combine both.

export interface LifetimeTotals {
  /** Distinct habit-days logged. */
  readonly habitsKept: number;
  /** Per habit id, its distinct logged days. */
  readonly byHabit: Readonly<Record<string, number>>;
  readonly focusSessions: number;
  readonly focusMinutes: number;
  readonly activeDays: number;
  /** The phone's screen-time habit; always 0 on the desktop. */
  readonly quietDays: number;
  readonly lockedMinutes: number;
}

export const EMPTY_TOTALS: LifetimeTotals = Object.freeze({
  habitsKept: 0,
  byHabit: Object.freeze({}),
  focusSessions: 0,
  focusMinutes: 0,
  activeDays: 0,
  quietDays: 0,
  lockedMinutes: 0,
});

/** What focus sessions add to the totals; the focus feature supplies it. */
export interface FocusTotals {
  readonly sessions: number;
  readonly minutes: number;
  /** Days with a session that paid or completed. */
  readonly activeDays: ReadonlySet<DayKey>;
}

export const NO_FOCUS: FocusTotals = Object.freeze({ sessions: 0, minutes: 0, activeDays: new Set<DayKey>() });

/** Every active day: a habit logged, or a focus session that counted. */
export function activeDaysOf(logs: readonly HabitLog[], focus: FocusTotals = NO_FOCUS): Set<DayKey> {
  const days = new Set<DayKey>(focus.activeDays);
  for (const log of logs) days.add(log.day);
  return days;
}

/** The totals from this device's own records. */
export function localTotals(logs: readonly HabitLog[], focus: FocusTotals = NO_FOCUS): LifetimeTotals {
  const habitDays = new Set<string>();
  const byHabit: Record<string, number> = {};
  for (const log of logs) {
    const key = `${log.habitId} ${log.day}`;
    if (habitDays.has(key)) continue;
    habitDays.add(key);
    byHabit[log.habitId] = (byHabit[log.habitId] ?? 0) + 1;
  }
  return {
    habitsKept: habitDays.size,
    byHabit,
    focusSessions: focus.sessions,
    focusMinutes: focus.minutes,
    activeDays: activeDaysOf(logs, focus).size,
    quietDays: 0,
    lockedMinutes: 0,
  };
}

type Count = Exclude<keyof LifetimeTotals, "byHabit">;
const COUNTS: readonly Count[] = ["habitsKept", "focusSessions", "focusMinutes", "activeDays", "quietDays", "lockedMinutes"];

function larger(server: number | undefined, pending: number | undefined, local: number | undefined): number {
  const combined = (server ?? 0) + (pending ?? 0);
  return Math.max(0, combined, local ?? 0);
}

/**
 * The totals to show once the server has reported: for each figure, the server's value plus what
 * this device has added but not yet sent, or the local value when that is larger (the server can
 * lag behind, it can't make the user's own days disappear).
 */
export function mergeLifetimeTotals(
  local: LifetimeTotals,
  server: Partial<LifetimeTotals>,
  pending: Partial<LifetimeTotals> = {},
): LifetimeTotals {
  const merged = { ...local } as Record<Count, number> & { byHabit: Record<string, number> };
  for (const count of COUNTS) merged[count] = larger(server[count], pending[count], local[count]);
  const byHabit: Record<string, number> = {};
  const ids = new Set([...Object.keys(local.byHabit), ...Object.keys(server.byHabit ?? {})]);
  for (const id of ids) byHabit[id] = larger(server.byHabit?.[id], pending.byHabit?.[id], local.byHabit[id]);
  merged.byHabit = byHabit;
  return merged;
}
