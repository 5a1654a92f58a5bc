import { addDays, dayKeyOf, diffDays, weekdayOf, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import type { Habit, HabitLog, RememberedBest, RememberedBests } from "./documents";
import { isScheduledOn, loggedDaysOf, weekStartOf } from "./schedule";

// A habit's figures, worked out from its logs: streaks, totals, the heat map, and the best
// streak remembered beyond the logs this device holds.

export type StreakUnit = "day" | "week";

export interface HabitStats {
  readonly current: number;
  readonly best: number;
  /** Distinct days logged. */
  readonly total: number;
  readonly unit: StreakUnit;
}

/** How many days of logs come from the server after a device change: about 13 months. */
export const HISTORY_DAYS = 398;

export function streakUnitOf(habit: Pick<Habit, "schedule">): StreakUnit {
  return habit.schedule.type === "weekly" ? "week" : "day";
}

/** The local day the habit was created on. */
export function creationDayOf(habit: Pick<Habit, "createdAt">): DayKey {
  return dayKeyOf(Date.parse(habit.createdAt));
}

function sortedDays(days: Iterable<DayKey>): DayKey[] {
  return [...days].sort();
}

/** One step of a streak walk: a day (or a week's Monday) and the run length after it. */
export interface RunStep {
  readonly at: DayKey;
  readonly run: number;
  /** The day that completed the step: the day itself, or the `times`-th logged day of a week. */
  readonly doneOn: DayKey | null;
}

/**
 * Walks the habit's schedule from its first logged day to `today`, giving the run after each
 * scheduled day (or week). Today, and the current week, never break a run: they are still open.
 */
export function streakWalk(habit: Pick<Habit, "id" | "schedule">, logs: readonly HabitLog[], today: DayKey): RunStep[] {
  const logged = loggedDaysOf(habit.id, logs);
  const first = sortedDays(logged)[0];
  const steps: RunStep[] = [];
  if (first === undefined || diffDays(today, first) < 0) return steps;
  let run = 0;
  const { schedule } = habit;
  if (schedule.type === "weekly") {
    const currentWeek = weekStartOf(today);
    for (let monday = weekStartOf(first); diffDays(currentWeek, monday) >= 0; monday = addDays(monday, 7)) {
      const daysDone: DayKey[] = [];
      for (let offset = 0; offset < 7; offset++) {
        const day = addDays(monday, offset);
        if (logged.has(day) && diffDays(today, day) >= 0) daysDone.push(day);
      }
      const met = daysDone.length >= schedule.times;
      if (met) run++;
      else if (monday !== currentWeek) run = 0;
      steps.push({ at: monday, run, doneOn: met ? (daysDone[schedule.times - 1] ?? null) : null });
    }
    return steps;
  }
  for (let day = first; diffDays(today, day) >= 0; day = addDays(day, 1)) {
    if (!isScheduledOn(schedule, day)) continue;
    const done = logged.has(day);
    if (done) run++;
    else if (day !== today) run = 0;
    steps.push({ at: day, run, doneOn: done ? day : null });
  }
  return steps;
}

export function habitStats(habit: Pick<Habit, "id" | "schedule">, logs: readonly HabitLog[], today: DayKey): HabitStats {
  const unit = streakUnitOf(habit);
  const total = loggedDaysOf(habit.id, logs).size;
  let best = 0;
  let current = 0;
  for (const step of streakWalk(habit, logs, today)) {
    best = Math.max(best, step.run);
    current = step.run;
  }
  return { current, best, total, unit };
}

export interface HeatCell {
  readonly day: DayKey;
  readonly scheduled: boolean;
  readonly done: boolean;
}

export interface HabitHeat {
  readonly cells: readonly HeatCell[];
  /** Share of the scheduled days done, 0 to 1. */
  readonly rate: number;
}

export function habitHeat(
  habit: Pick<Habit, "id" | "schedule" | "createdAt">,
  logs: readonly HabitLog[],
  days: readonly DayKey[],
): HabitHeat {
  const logged = loggedDaysOf(habit.id, logs);
  const created = creationDayOf(habit);
  const sinceCreation = (day: DayKey): boolean => diffDays(day, created) >= 0;
  const { schedule } = habit;
  if (schedule.type === "weekly") {
    // A weekly habit has no particular days: the cells show what was done, and the rate
    // compares it with what the weeks since creation asked for.
    const cells = days.map((day) => ({ day, scheduled: logged.has(day), done: logged.has(day) }));
    const counted = days.filter(sinceCreation);
    const done = counted.filter((day) => logged.has(day)).length;
    const asked = schedule.times * Math.max(1, Math.ceil(counted.length / 7));
    return { cells, rate: Math.min(1, done / asked) };
  }
  const cells = days.map((day) => ({
    day,
    scheduled: sinceCreation(day) && isScheduledOn(schedule, day),
    done: logged.has(day),
  }));
  const scheduled = cells.filter((cell) => cell.scheduled);
  const done = scheduled.filter((cell) => cell.done).length;
  return { cells, rate: scheduled.length === 0 ? 0 : Math.min(1, done / scheduled.length) };
}

/** The days of the habit screen's heat map: the last `heatmapWeeks` weeks, ending today. */
export function heatmapDays(today: DayKey, weeks: number = tuning.habits.heatmapWeeks): DayKey[] {
  return Array.from({ length: weeks * 7 }, (_, index) => addDays(today, index - weeks * 7 + 1));
}

function rememberedValue(best: RememberedBest | undefined, unit: StreakUnit): number {
  return (unit === "week" ? best?.week : best?.day) ?? 0;
}

/**
 * The best streak to show. While the local logs reach back to the habit's start they tell the
 * whole story; when they may have been cut short (a first log at the edge of what the server
 * hands a new device, or no logs at all), the remembered best counts too.
 */
export function shownBest(
  habit: Pick<Habit, "id" | "schedule">,
  logs: readonly HabitLog[],
  today: DayKey,
  remembered: RememberedBests,
): number {
  const computed = habitStats(habit, logs, today).best;
  const first = sortedDays(loggedDaysOf(habit.id, logs))[0];
  if (first !== undefined && diffDays(today, first) < HISTORY_DAYS) return computed;
  return Math.max(computed, rememberedValue(remembered[habit.id], streakUnitOf(habit)));
}

/**
 * What the device knows of each habit's best, for merging with the server's profile: the best of
 * the logs as of yesterday (today is still open and would be counted twice otherwise).
 */
export function computedBests(
  habits: readonly Pick<Habit, "id" | "schedule">[],
  logs: readonly HabitLog[],
  today: DayKey,
): Record<string, RememberedBest> {
  const yesterday = addDays(today, -1);
  const before = logs.filter((log) => diffDays(today, log.day) > 0);
  const bests: Record<string, RememberedBest> = {};
  for (const habit of habits) {
    const best = habitStats(habit, before, yesterday).best;
    if (best > 0) bests[habit.id] = streakUnitOf(habit) === "week" ? { week: best } : { day: best };
  }
  return bests;
}

/** The larger of each field of every source, for the habits that still exist. */
export function mergeRememberedBests(
  sources: readonly RememberedBests[],
  habitIds: Iterable<string>,
): Record<string, RememberedBest> {
  const merged: Record<string, RememberedBest> = {};
  for (const id of habitIds) {
    let day = 0;
    let week = 0;
    for (const source of sources) {
      day = Math.max(day, source[id]?.day ?? 0);
      week = Math.max(week, source[id]?.week ?? 0);
    }
    if (day > 0 || week > 0) merged[id] = { ...(day > 0 ? { day } : {}), ...(week > 0 ? { week } : {}) };
  }
  return merged;
}

/** The remembered bests the server doesn't know yet (a field larger than the server's). */
export function bestsAheadOf(local: RememberedBests, server: RememberedBests): Record<string, RememberedBest> {
  const ahead: Record<string, RememberedBest> = {};
  for (const [id, best] of Object.entries(local)) {
    const day = (best.day ?? 0) > (server[id]?.day ?? 0);
    const week = (best.week ?? 0) > (server[id]?.week ?? 0);
    if (day || week) ahead[id] = best;
  }
  return ahead;
}

/** How many days back the habit screen's calendar and best weekday look. */
export const DETAIL_DAYS = 90;
/** The best weekday is named only from this many logged days in the detail window. */
export const BEST_WEEKDAY_MIN = 8;

/** The weekday (0 = Sunday) the habit is done most on, or null with too few days to tell. */
export function bestWeekday(habitId: string, logs: readonly HabitLog[], today: DayKey): number | null {
  return bestWeekdayOf(loggedDaysOf(habitId, logs), today);
}

/** The same from the habit's logged days, looking only at the days of the detail window. */
export function bestWeekdayOf(loggedDays: ReadonlySet<DayKey>, today: DayKey): number | null {
  const counts = new Array<number>(7).fill(0);
  let logged = 0;
  for (let age = 0; age < DETAIL_DAYS; age++) {
    const day = addDays(today, -age);
    if (!loggedDays.has(day)) continue;
    logged++;
    counts[weekdayOf(day)]! += 1;
  }
  if (logged < BEST_WEEKDAY_MIN) return null;
  // Monday first, so that on a tie the earlier day of the week wins.
  let best = 1;
  for (const weekday of [2, 3, 4, 5, 6, 0]) if (counts[weekday]! > counts[best]!) best = weekday;
  return best;
}

export interface CalendarDay {
  readonly day: DayKey;
  readonly done: boolean;
  readonly future: boolean;
}

export interface CalendarMonth {
  /** "YYYY-MM". */
  readonly month: string;
  /** Whole weeks, Monday first; null pads the days outside the month. */
  readonly weeks: readonly (readonly (CalendarDay | null)[])[];
  readonly daysDone: number;
}

/** The months of the habit's calendar, oldest first, back to 90 days ago or its creation month. */
export function habitCalendar(
  habit: Pick<Habit, "id" | "createdAt">,
  logs: readonly HabitLog[],
  today: DayKey,
): CalendarMonth[] {
  const logged = loggedDaysOf(habit.id, logs);
  const earliest = addDays(today, -(DETAIL_DAYS - 1));
  const created = creationDayOf(habit);
  const from = diffDays(created, earliest) > 0 ? created : earliest;
  const months: CalendarMonth[] = [];
  for (let first = `${from.slice(0, 7)}-01`; first.slice(0, 7) <= today.slice(0, 7); ) {
    const month = first.slice(0, 7);
    const days: (CalendarDay | null)[] = new Array<null>((weekdayOf(first) + 6) % 7).fill(null);
    let daysDone = 0;
    let day = first;
    for (; day.slice(0, 7) === month; day = addDays(day, 1)) {
      const done = logged.has(day);
      if (done) daysDone++;
      days.push({ day, done, future: diffDays(day, today) > 0 });
    }
    while (days.length % 7 !== 0) days.push(null);
    const weeks = Array.from({ length: days.length / 7 }, (_, week) => days.slice(week * 7, week * 7 + 7));
    months.push({ month, weeks, daysDone });
    first = day;
  }
  return months;
}
