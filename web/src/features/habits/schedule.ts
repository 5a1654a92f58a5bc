import { addDays, diffDays, weekdayOf, type DayKey } from "../../time";
import type { Habit, HabitLog, HabitSchedule } from "./documents";

// When a habit is due. Day-counted habits ("daily", "weekdays") are due on their days; a weekly
// habit is due on any day of the week until it has been done its number of times, and is never
// required on a particular day.

export type Due = "required" | "optional";

const MONDAY = 1;

/** The Monday of the Monday-to-Sunday week that holds `day`. */
export function weekStartOf(day: DayKey): DayKey {
  return addDays(day, -((weekdayOf(day) - MONDAY + 7) % 7));
}

/** Whether the schedule names `day`'s weekday; always for daily and weekly habits. */
export function isScheduledOn(schedule: HabitSchedule, day: DayKey): boolean {
  return schedule.type !== "weekdays" || schedule.days.includes(weekdayOf(day));
}

/** The days `habitId` was ticked, as a set. */
export function loggedDaysOf(habitId: string, logs: readonly HabitLog[]): Set<DayKey> {
  const days = new Set<DayKey>();
  for (const log of logs) if (log.habitId === habitId) days.add(log.day);
  return days;
}

/** Whether and how the habit is due on `day`; undefined when it isn't. */
export function dueOn(habit: Pick<Habit, "id" | "schedule">, logs: readonly HabitLog[], day: DayKey): Due | undefined {
  const { schedule } = habit;
  if (schedule.type !== "weekly") return isScheduledOn(schedule, day) ? "required" : undefined;
  const days = loggedDaysOf(habit.id, logs);
  if (days.has(day)) return "optional";
  const monday = weekStartOf(day);
  let doneInWeek = 0;
  for (const logged of days) {
    const offset = diffDays(logged, monday);
    if (offset >= 0 && offset < 7 && logged !== day) doneInWeek++;
  }
  return doneInWeek < schedule.times ? "optional" : undefined;
}
