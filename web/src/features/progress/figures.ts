import { addDays, diffDays, isDayKey, weekdayOf, type DayKey } from "../../time";
import type { Habit } from "../habits/documents";
import { creationDayOf } from "../habits/stats";
import { rollingOn, type RollingDays } from "../sync/dayRanges";
import { monthOf, type DayFocus, type MonthFigures, type ProgressRecords } from "./records";

// The figures of the Progress tab, worked out from the index of the history and, with sync, the
// server's per-day and per-month numbers. Where both know a figure, the larger one holds: the
// server may lag behind this device, and this device may hold only part of the history.

/** The week is the seven application days ending today. */
export const WEEK_DAYS = 7;
/** Focus by week: this many seven-day blocks ending today. */
export const FOCUS_WEEKS = 4;
/** The year card covers the twelve months before the anniversary month. */
export const YEAR_MONTHS = 12;
/** The year card shows for this many days from the anniversary. */
export const YEAR_CARD_DAYS = 14;

/** What the sync engine offers the progress views; absent without an account. */
export interface ServerFigures {
  readonly rolling: RollingDays | null;
  readonly createdDay: string | null;
  /** Per month the server's six numbers: kept, sessions, minutes, active days, locked minutes, unlocks. */
  readonly months: Readonly<Record<string, unknown>>;
}

export const NO_SERVER: ServerFigures = Object.freeze({ rolling: null, createdDay: null, months: {} });

/** The `count` days ending `last`, oldest first. */
export function daysEnding(last: DayKey, count: number): DayKey[] {
  return Array.from({ length: count }, (_, index) => addDays(last, index - count + 1));
}

/** A day's focus: this device's, or the server's rolling figures where they are larger. */
export function focusOn(records: ProgressRecords, server: ServerFigures, day: DayKey): DayFocus {
  const local = records.focusOn.get(day);
  const remote = server.rolling === null ? null : rollingOn(server.rolling, day);
  return {
    minutes: Math.max(local?.minutes ?? 0, remote?.focusMin ?? 0),
    sessions: Math.max(local?.sessions ?? 0, remote?.focusN ?? 0),
  };
}

export interface DetoxWeek {
  readonly activeDays: number;
  readonly minutes: number;
}

export interface WeekSummary {
  readonly days: readonly DayKey[];
  readonly focusByDay: readonly number[];
  readonly focusMinutes: number;
  readonly focusSessions: number;
  readonly habitsKept: number;
  /** Per listed habit, its days logged in the week. */
  readonly habitDays: Readonly<Record<string, readonly DayKey[]>>;
  /** Habit-days kept per day of the week. */
  readonly habitsByDay: readonly number[];
  /** Days with a habit logged or a focus minute. */
  readonly daysActive: number;
  /** The phone's app-lock figures; null where apps can't be locked. */
  readonly detox: DetoxWeek | null;
  readonly everRecorded: boolean;
}

export function weekSummary(
  records: ProgressRecords,
  today: DayKey,
  server: ServerFigures = NO_SERVER,
  everOnServer = false,
): WeekSummary {
  const days = daysEnding(today, WEEK_DAYS);
  const focus = days.map((day) => focusOn(records, server, day));
  const habitDays: Record<string, DayKey[]> = {};
  const habitsByDay = new Array<number>(days.length).fill(0);
  for (const habit of records.habits) {
    const logged = records.habitDays.get(habit.id);
    const kept: DayKey[] = [];
    days.forEach((day, index) => {
      if (logged?.has(day)) {
        kept.push(day);
        habitsByDay[index]!++;
      }
    });
    habitDays[habit.id] = kept;
  }
  const focusByDay = focus.map((day) => day.minutes);
  return {
    days,
    focusByDay,
    focusMinutes: focusByDay.reduce((sum, minutes) => sum + minutes, 0),
    focusSessions: focus.reduce((sum, day) => sum + (day.minutes > 0 ? day.sessions : 0), 0),
    habitsKept: habitsByDay.reduce((sum, n) => sum + n, 0),
    habitDays,
    habitsByDay,
    daysActive: days.filter((_, index) => habitsByDay[index]! > 0 || focusByDay[index]! > 0).length,
    detox: null,
    everRecorded: records.everRecorded || everOnServer || focusByDay.some((minutes) => minutes > 0),
  };
}

export type Verdict = "welcome" | "slow" | "both" | "all" | "habits" | "focus" | "detox";

/**
 * Which of the cat's lines the week earns. The app-lock lines only come into play where apps can
 * be locked; elsewhere a week is habits, focus or both.
 */
export function weekVerdict(summary: WeekSummary, withDetox = false): Verdict {
  if (!summary.everRecorded) return "welcome";
  const habitDays = summary.habitsByDay.filter((n) => n > 0).length;
  const focusDays = summary.focusByDay.filter((minutes) => minutes > 0).length;
  const detoxDays = withDetox ? (summary.detox?.activeDays ?? 0) : 0;
  if (habitDays === 0 && focusDays === 0 && detoxDays === 0) return "slow";
  if (habitDays > 0 && focusDays > 0) return withDetox && detoxDays > 0 ? "all" : "both";
  if (habitDays >= focusDays && habitDays >= detoxDays) return "habits";
  if (focusDays >= detoxDays) return "focus";
  return "detox";
}

export interface FocusWeek {
  /** 0 for the block ending today, 1 for the one before, … */
  readonly weeksAgo: number;
  readonly days: readonly DayKey[];
  readonly minutes: number;
}

/** The last four seven-day blocks ending today, the oldest first. */
export function focusByWeek(records: ProgressRecords, today: DayKey, server: ServerFigures = NO_SERVER): FocusWeek[] {
  const weeks: FocusWeek[] = [];
  for (let weeksAgo = FOCUS_WEEKS - 1; weeksAgo >= 0; weeksAgo--) {
    const days = daysEnding(addDays(today, -WEEK_DAYS * weeksAgo), WEEK_DAYS);
    weeks.push({ weeksAgo, days, minutes: days.reduce((sum, day) => sum + focusOn(records, server, day).minutes, 0) });
  }
  return weeks;
}

// ---- the all-habits heat map ----

export type HeatLevel = 0 | 1 | 2 | 3;

export interface HeatDay {
  readonly day: DayKey;
  readonly counted: number;
  readonly done: number;
  readonly level: HeatLevel;
}

export interface HabitsHeatmap {
  readonly days: readonly HeatDay[];
  /** All done over all counted, 0 when nothing was counted. */
  readonly rate: number;
}

function archiveDayOf(habit: Habit): DayKey | null {
  if (habit.archivedAt === null) return null;
  const ms = Date.parse(habit.archivedAt);
  return Number.isNaN(ms) ? null : creationDayOf({ createdAt: habit.archivedAt });
}

export function levelOf(done: number, counted: number): HeatLevel {
  if (counted === 0 || done === 0) return 0;
  if (done >= counted) return 3;
  return done * 2 >= counted ? 2 : 1;
}

/**
 * Per day, the habits that counted: created by then, not yet archived, and either due that day
 * or optional and done. A weekly habit is never due on a particular day, so it counts where it
 * was done.
 */
export function habitsHeatmap(records: ProgressRecords, days: readonly DayKey[]): HabitsHeatmap {
  const habits = records.habits.map((habit) => ({
    habit,
    created: creationDayOf(habit),
    archived: archiveDayOf(habit),
    logged: records.habitDays.get(habit.id),
  }));
  let allCounted = 0;
  let allDone = 0;
  const cells = days.map((day): HeatDay => {
    let counted = 0;
    let done = 0;
    const weekday = weekdayOf(day);
    for (const { habit, created, archived, logged } of habits) {
      if (day < created || (archived !== null && archived <= day)) continue;
      const isDone = logged?.has(day) ?? false;
      const { schedule } = habit;
      const required = schedule.type === "daily" || (schedule.type === "weekdays" && schedule.days.includes(weekday));
      if (!required && !isDone) continue;
      counted++;
      if (isDone) done++;
    }
    allCounted += counted;
    allDone += done;
    return { day, counted, done, level: levelOf(done, counted) };
  });
  return { days: cells, rate: allCounted === 0 ? 0 : Math.min(1, allDone / allCounted) };
}

// ---- meeting the cat, and the year card ----

/**
 * The day the user and the cat met: the stored one, moved earlier by any earlier candidate (the
 * first run, a habit's creation, the account's creation on the server). It never moves later, and
 * a candidate after today is a clock or server fault and is ignored; so is a stored day after
 * today.
 */
export function nextMetOn(stored: DayKey | null, candidates: readonly (string | null | undefined)[], today: DayKey): DayKey | null {
  let earliest: DayKey | null = stored !== null && isDayKey(stored) && stored <= today ? stored : null;
  for (const candidate of candidates) {
    if (!isDayKey(candidate) || candidate > today) continue;
    if (earliest === null || candidate < earliest) earliest = candidate;
  }
  return earliest ?? (stored !== null && stored > today ? today : null);
}

/** Days from meeting to today, both counted; at least 1. */
export function daysTogether(metOn: DayKey | null, today: DayKey): number {
  if (metOn === null) return 1;
  return Math.max(1, diffDays(today, metOn) + 1);
}

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

function sameDateIn(metOn: DayKey, year: number): DayKey {
  const monthDay = metOn.slice(5);
  const yearText = String(year).padStart(4, "0");
  return monthDay === "02-29" && !isLeapYear(year) ? `${yearText}-02-28` : `${yearText}-${monthDay}`;
}

export interface Anniversary {
  readonly day: DayKey;
  readonly years: number;
}

/** The latest anniversary on or before today, at least a year after meeting; this year's, else last year's. */
export function anniversaryOf(metOn: DayKey | null, today: DayKey): Anniversary | null {
  if (metOn === null) return null;
  const thisYear = Number(today.slice(0, 4));
  const metYear = Number(metOn.slice(0, 4));
  for (const year of [thisYear, thisYear - 1]) {
    const years = year - metYear;
    if (years < 1) continue;
    const day = sameDateIn(metOn, year);
    if (day <= today) return { day, years };
  }
  return null;
}

/**
 * The anniversary that falls on `day`, if `day` is one (a whole number of years, at least one,
 * after meeting) and has come by `today`; a link to a year card names its day this way.
 */
export function anniversaryOn(metOn: DayKey | null, day: DayKey, today: DayKey): Anniversary | null {
  if (metOn === null || !isDayKey(day) || day > today) return null;
  const year = Number(day.slice(0, 4));
  const years = year - Number(metOn.slice(0, 4));
  return years >= 1 && sameDateIn(metOn, year) === day ? { day, years } : null;
}

/** The anniversary whose card is due today, or null. */
export function yearCardDue(metOn: DayKey | null, seenFor: string | null, today: DayKey): Anniversary | null {
  const anniversary = anniversaryOf(metOn, today);
  if (anniversary === null || diffDays(today, anniversary.day) >= YEAR_CARD_DAYS) return null;
  if (seenFor !== null && Number(seenFor) >= Number(anniversary.day.slice(0, 4))) return null;
  return anniversary;
}

/** The twelve months before the anniversary's month, oldest first, as "YYYY-MM". */
export function yearMonthsBefore(anniversary: DayKey): string[] {
  const year = Number(anniversary.slice(0, 4));
  const month = Number(anniversary.slice(5, 7));
  return Array.from({ length: YEAR_MONTHS }, (_, index) => {
    const monthsBack = YEAR_MONTHS - index;
    const total = year * 12 + (month - 1) - monthsBack;
    return `${String(Math.floor(total / 12)).padStart(4, "0")}-${String((total % 12) + 1).padStart(2, "0")}`;
  });
}

/** The server's six numbers of a month, or null for anything else. */
export function serverMonth(value: unknown): MonthFigures & { readonly lockedMinutes: number } | null {
  if (!Array.isArray(value) || value.length < 6) return null;
  const numbers = value.slice(0, 6).map((n) => (typeof n === "number" && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0));
  const [habitDays = 0, focusSessions = 0, focusMinutes = 0, activeDays = 0, lockedMinutes = 0] = numbers;
  return { habitDays, focusSessions, focusMinutes, activeDays, lockedMinutes };
}

/** A month's figures, the larger of this device's and the server's for each. */
export function mergedMonth(records: ProgressRecords, server: ServerFigures, month: string): MonthFigures {
  const local = records.months.get(month);
  const remote = serverMonth(server.months[month]);
  return {
    habitDays: Math.max(local?.habitDays ?? 0, remote?.habitDays ?? 0),
    focusSessions: Math.max(local?.focusSessions ?? 0, remote?.focusSessions ?? 0),
    focusMinutes: Math.max(local?.focusMinutes ?? 0, remote?.focusMinutes ?? 0),
    activeDays: Math.max(local?.activeDays ?? 0, remote?.activeDays ?? 0),
  };
}

export interface YearSummary {
  readonly anniversary: Anniversary;
  readonly months: readonly string[];
  /** Habit-days kept per month. */
  readonly bars: readonly number[];
  readonly habitsKept: number;
  readonly quietDays: number;
  readonly focusMinutes: number;
  readonly daysTogether: number;
  readonly keepsakes: number;
}

export interface ClaimedKeepsake {
  readonly claimedAt: string;
}

export function yearSummary(
  records: ProgressRecords,
  anniversary: Anniversary,
  server: ServerFigures = NO_SERVER,
  claimed: readonly ClaimedKeepsake[] = [],
): YearSummary {
  const months = yearMonthsBefore(anniversary.day);
  const figures = months.map((month) => mergedMonth(records, server, month));
  const inYear = new Set(months);
  const keepsakes = claimed.filter(({ claimedAt }) => {
    const ms = Date.parse(claimedAt);
    return !Number.isNaN(ms) && inYear.has(monthOf(creationDayOf({ createdAt: claimedAt })));
  }).length;
  const bars = figures.map((month) => month.habitDays);
  return {
    anniversary,
    months,
    bars,
    habitsKept: bars.reduce((sum, n) => sum + n, 0),
    quietDays: 0,
    focusMinutes: figures.reduce((sum, month) => sum + month.focusMinutes, 0),
    daysTogether: figures.reduce((sum, month) => sum + month.activeDays, 0),
    keepsakes,
  };
}

// ---- a habit's best weekday ----

export { BEST_WEEKDAY_MIN, DETAIL_DAYS, bestWeekday, bestWeekdayOf, habitCalendar } from "../habits/stats";
