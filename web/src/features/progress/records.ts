import type { Habit, HabitLog } from "../habits/documents";
import { isListed } from "../habits/views";
import type { FocusSession } from "../focus/documents";
import { rewardable, sessionDay, wholeMinutes } from "../focus/session";
import type { DayKey } from "../../time";

// The progress views' index of the stored history, built in one pass whenever the habits, the
// logs or the focus history change. Every figure of the tab reads it by day or by month, so a
// week costs the same seven look-ups whether the history holds one year or five.

/** A month's figures as this device counts them. */
export interface MonthFigures {
  /** Distinct habit-days of listed habits. */
  readonly habitDays: number;
  readonly focusSessions: number;
  readonly focusMinutes: number;
  /** Days with a log or a session with at least one focus minute. */
  readonly activeDays: number;
}

export interface DayFocus {
  readonly minutes: number;
  readonly sessions: number;
}

/** Sessions and minutes of a month whose sessions the history no longer holds. */
export interface FoldedMonth {
  readonly sessions: number;
  readonly minutes: number;
}

export type FoldedMonths = Readonly<Record<string, FoldedMonth>>;

export interface ProgressRecords {
  /** The listed habits (archived ones too), in list order. */
  readonly habits: readonly Habit[];
  /** Per listed habit id, the days it was logged. */
  readonly habitDays: ReadonlyMap<string, ReadonlySet<DayKey>>;
  /** Per day, the focus minutes and sessions of this device's history. */
  readonly focusOn: ReadonlyMap<DayKey, DayFocus>;
  /** Per month ("YYYY-MM"), this device's figures, folded sessions included. */
  readonly months: ReadonlyMap<string, MonthFigures>;
  /** Any listed-habit log or any focus minute, kept or folded. */
  readonly everRecorded: boolean;
}

/** A session's focus minutes: its whole elapsed minutes when it counts at all, else none. */
export function focusMinutesOf(session: FocusSession): number {
  return rewardable(session) ? wholeMinutes(session) : 0;
}

export function monthOf(day: DayKey): string {
  return day.slice(0, 7);
}

interface MonthTally {
  habitDays: number;
  focusSessions: number;
  focusMinutes: number;
  active: Set<DayKey>;
}

export function buildRecords(
  habits: readonly Habit[],
  logs: readonly HabitLog[],
  history: readonly FocusSession[],
  folded: FoldedMonths = {},
): ProgressRecords {
  const listed = habits.filter(isListed);
  const habitDays = new Map<string, Set<DayKey>>();
  for (const habit of listed) habitDays.set(habit.id, new Set());
  const tallies = new Map<string, MonthTally>();
  const tally = (month: string): MonthTally => {
    let entry = tallies.get(month);
    if (!entry) {
      entry = { habitDays: 0, focusSessions: 0, focusMinutes: 0, active: new Set() };
      tallies.set(month, entry);
    }
    return entry;
  };
  let everRecorded = false;

  for (const log of logs) {
    const days = habitDays.get(log.habitId);
    if (!days || days.has(log.day)) continue;
    days.add(log.day);
    everRecorded = true;
    const entry = tally(monthOf(log.day));
    entry.habitDays++;
    entry.active.add(log.day);
  }

  const focusOn = new Map<DayKey, DayFocus>();
  for (const session of history) {
    const minutes = focusMinutesOf(session);
    if (minutes === 0) continue;
    everRecorded = true;
    const day = sessionDay(session);
    const before = focusOn.get(day);
    focusOn.set(day, { minutes: (before?.minutes ?? 0) + minutes, sessions: (before?.sessions ?? 0) + 1 });
    const entry = tally(monthOf(day));
    entry.focusSessions++;
    entry.focusMinutes += minutes;
    entry.active.add(day);
  }

  for (const [month, { sessions, minutes }] of Object.entries(folded)) {
    if (sessions <= 0 && minutes <= 0) continue;
    everRecorded ||= minutes > 0;
    const entry = tally(month);
    entry.focusSessions += sessions;
    entry.focusMinutes += minutes;
  }

  const months = new Map<string, MonthFigures>();
  for (const [month, entry] of tallies) {
    months.set(month, {
      habitDays: entry.habitDays,
      focusSessions: entry.focusSessions,
      focusMinutes: entry.focusMinutes,
      activeDays: entry.active.size,
    });
  }
  return { habits: listed, habitDays, focusOn, months, everRecorded };
}

/**
 * Folds the sessions a trim dropped from the history into per-month sessions and minutes, so
 * the lifetime figures never shrink when old entries make room for new ones.
 */
export function foldDropped(
  folded: FoldedMonths | undefined,
  before: readonly FocusSession[],
  after: readonly FocusSession[],
): FoldedMonths | undefined {
  const kept = new Set(after.map((session) => session.id));
  let next: Record<string, FoldedMonth> | undefined;
  for (const session of before) {
    if (kept.has(session.id)) continue;
    const minutes = focusMinutesOf(session);
    if (minutes === 0) continue;
    next ??= { ...folded };
    const month = monthOf(sessionDay(session));
    const entry = next[month];
    next[month] = { sessions: (entry?.sessions ?? 0) + 1, minutes: (entry?.minutes ?? 0) + minutes };
  }
  return next ?? folded;
}

/** The folded sessions and minutes of every month together. */
export function foldedTotals(folded: FoldedMonths | undefined): FoldedMonth {
  let sessions = 0;
  let minutes = 0;
  for (const entry of Object.values(folded ?? {})) {
    sessions += entry.sessions;
    minutes += entry.minutes;
  }
  return { sessions, minutes };
}
