import { createStore } from "jotai/vanilla";
import type { AppJotaiStore } from "../../app/store";
import { appStore, resetAllData } from "../../storage";
import { addDays, parseDayKey, setNow, type DayKey } from "../../time";
import type { Habit, HabitLog, HabitSchedule } from "./documents";

// Helpers for the habit tests: habits and logs in a line, and a clean app store per test.

/** A fresh jotai store over an emptied app store: what a first page load sees. */
export function freshStores(): AppJotaiStore {
  resetAllData(appStore);
  return createStore();
}

/** Local time on a day key: `at("2025-03-03", 9, 30)`. */
export function at(day: DayKey, hour = 12, minute = 0): number {
  const noon = parseDayKey(day);
  noon.setHours(hour, minute, 0, 0);
  return noon.getTime();
}

/** Sets the clock to a local time on a day. */
export function setClock(day: DayKey, hour = 12, minute = 0): number {
  const time = at(day, hour, minute);
  setNow(time);
  return time;
}

export function habit(id: string, schedule: HabitSchedule = { type: "daily" }, createdOn: DayKey = "2025-01-01"): Habit {
  return {
    id,
    name: `Habit ${id}`,
    icon: "heart",
    color: "accent",
    schedule,
    createdAt: new Date(at(createdOn, 9)).toISOString(),
    archivedAt: null,
    reminderTime: null,
    lock: null,
  };
}

export function logs(habitId: string, days: readonly DayKey[], coins?: number): HabitLog[] {
  return days.map((day) => ({
    habitId,
    day,
    completedAt: new Date(at(day, 20)).toISOString(),
    ...(coins === undefined ? {} : { coins }),
  }));
}

/** `count` consecutive day keys from `first`. */
export function daysFrom(first: DayKey, count: number): DayKey[] {
  return Array.from({ length: count }, (_, index) => addDays(first, index));
}
