import { atom, type Atom } from "jotai/vanilla";
import { todayKeyAtom, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import {
  habitLogsAtom,
  habitsAtom,
  ledgerOn,
  storedLedgerAtom,
  streakAtom,
  type Habit,
  type HabitLog,
} from "./documents";
import { displayedStreak } from "./dayStreak";
import { dueOn, type Due } from "./schedule";
import { localTotals, mergeLifetimeTotals, NO_FOCUS, type FocusTotals, type LifetimeTotals } from "./totals";

// The read-only views of the habit documents: plain functions over the lists, and the derived
// cells the screens read. The cells follow `todayKeyAtom`, so the lists roll over at 04:00.

/** On the lists at all: the phone's locked and screen-time habits never show here. */
export function isListed(habit: Habit): boolean {
  return habit.lock === null || habit.lock === undefined;
}

export function isActive(habit: Habit): boolean {
  return habit.archivedAt === null;
}

export function activeHabitsOf(habits: readonly Habit[]): Habit[] {
  return habits.filter((habit) => isActive(habit) && isListed(habit));
}

/** Archived habits, the most recently archived first (ties by id, descending). */
export function archivedHabitsOf(habits: readonly Habit[]): Habit[] {
  return habits
    .filter((habit) => !isActive(habit) && isListed(habit))
    .sort((a, b) => {
      const byTime = Date.parse(b.archivedAt ?? "") - Date.parse(a.archivedAt ?? "");
      if (byTime !== 0 && !Number.isNaN(byTime)) return byTime;
      return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
    });
}

/** Whether another habit may be added or brought back. */
export function underActiveLimit(habits: readonly Habit[]): boolean {
  return activeHabitsOf(habits).length < tuning.habits.maxActive;
}

export interface TodayHabit {
  readonly habit: Habit;
  readonly done: boolean;
  /** A weekly habit: welcome today, but not expected. */
  readonly optional: boolean;
}

export function isDoneOn(habitId: string, logs: readonly HabitLog[], day: DayKey): boolean {
  return logs.some((log) => log.habitId === habitId && log.day === day);
}

/** Each active habit due on `day`, in list order. */
export function todayHabitsOf(habits: readonly Habit[], logs: readonly HabitLog[], day: DayKey): TodayHabit[] {
  const today: TodayHabit[] = [];
  for (const habit of activeHabitsOf(habits)) {
    const due: Due | undefined = dueOn(habit, logs, day);
    if (due !== undefined) today.push({ habit, done: isDoneOn(habit.id, logs, day), optional: due === "optional" });
  }
  return today;
}

/** Active habits with nothing due on `day`. */
export function notTodayHabitsOf(habits: readonly Habit[], logs: readonly HabitLog[], day: DayKey): Habit[] {
  return activeHabitsOf(habits).filter((habit) => dueOn(habit, logs, day) === undefined);
}

/** The habits the day is measured by: all of today's, except optional ones not done. */
export function countedHabitsOf(today: readonly TodayHabit[]): TodayHabit[] {
  return today.filter((entry) => entry.done || !entry.optional);
}

export const activeHabitsAtom = atom((get) => activeHabitsOf(get(habitsAtom)));
export const archivedHabitsAtom = atom((get) => archivedHabitsOf(get(habitsAtom)));
export const canAddHabitAtom = atom((get) => underActiveLimit(get(habitsAtom)));
export const todayHabitsAtom = atom((get) => todayHabitsOf(get(habitsAtom), get(habitLogsAtom), get(todayKeyAtom)));
export const notTodayHabitsAtom = atom((get) =>
  notTodayHabitsOf(get(habitsAtom), get(habitLogsAtom), get(todayKeyAtom)),
);
export const countedTodayHabitsAtom = atom((get) => countedHabitsOf(get(todayHabitsAtom)));
/** The day's progress: done out of counted. */
export const todayProgressAtom = atom((get) => {
  const counted = get(countedTodayHabitsAtom);
  return { done: counted.filter((entry) => entry.done).length, counted: counted.length };
});
export const ledgerAtom = atom((get) => ledgerOn(get(storedLedgerAtom), get(todayKeyAtom)));
/** The day streak as shown today. */
export const dayStreakAtom = atom((get) => displayedStreak(get(streakAtom), get(todayKeyAtom)));

/**
 * Where focus sessions' part of the totals comes from. The focus feature puts its own derived
 * cell here when it starts; until then focus counts nothing.
 */
export const focusTotalsSourceAtom = atom<Atom<FocusTotals>>(atom(NO_FOCUS));
export const focusTotalsAtom = atom((get) => get(get(focusTotalsSourceAtom)));

/**
 * The server's lifetime totals and what this device has added since it last sent, put here by
 * the sync engine; null until the server has reported.
 */
export const serverTotalsAtom = atom<{
  readonly totals: Partial<LifetimeTotals>;
  readonly pending: Partial<LifetimeTotals>;
} | null>(null);

export const localTotalsAtom = atom((get) => localTotals(get(habitLogsAtom), get(focusTotalsAtom)));
/** The lifetime totals to show and to earn stamps by. */
export const lifetimeTotalsAtom = atom((get) => {
  const local = get(localTotalsAtom);
  const server = get(serverTotalsAtom);
  return server === null ? local : mergeLifetimeTotals(local, server.totals, server.pending);
});
