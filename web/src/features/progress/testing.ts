import type { FocusSession } from "../focus/documents";
import { newSession } from "../focus/session";
import type { Habit, HabitLog, HabitSchedule } from "../habits/documents";
import { addDays, dayKeyOf, parseDayKey, type DayKey } from "../../time";
import type { ServerFigures } from "./figures";
import { seededRandom } from "../cat/director";

// Years of seeded history for the benchmark and the browser test: nine habits (eight active, one
// archived in year three; daily, weekday and weekly) kept about 70 % of their days, 500 focus
// sessions and 60 server months.

const SEED = 20_261_221;

const SCHEDULES: readonly HabitSchedule[] = [
  { type: "daily" },
  { type: "daily" },
  { type: "daily" },
  { type: "weekdays", days: [1, 2, 3, 4, 5] },
  { type: "weekdays", days: [1, 3, 5] },
  { type: "weekdays", days: [0, 6] },
  { type: "weekly", times: 3 },
  { type: "weekly", times: 1 },
  { type: "daily" },
];

export interface Documents {
  readonly habits: Habit[];
  readonly logs: HabitLog[];
  readonly history: FocusSession[];
  readonly server: ServerFigures;
}

/** The instant of `hour` o'clock local time on `day`, as stored. */
export function iso(day: DayKey, hour: number): string {
  const at = parseDayKey(day);
  at.setHours(hour, 0, 0, 0);
  return at.toISOString();
}

/** `years` of history ending `today`, the same on every run. */
export function seededHistory(years: number, today: DayKey): Documents {
  const random = seededRandom(SEED);
  const first = addDays(today, -365 * years);
  const archiveDay = addDays(first, 365 * 2 + 120);
  const habits: Habit[] = SCHEDULES.map((schedule, index) => ({
    id: `h${index}`,
    name: `Habit ${index}`,
    icon: "heart",
    color: "accent",
    schedule,
    createdAt: iso(first, 9),
    archivedAt: index === SCHEDULES.length - 1 ? iso(archiveDay, 9) : null,
    reminderTime: null,
    lock: null,
  }));
  const logs: HabitLog[] = [];
  for (let day = first; day <= today; day = addDays(day, 1)) {
    const weekday = parseDayKey(day).getDay();
    for (const habit of habits) {
      if (habit.archivedAt !== null && day >= archiveDay) continue;
      const { schedule } = habit;
      const due = schedule.type === "daily" || (schedule.type === "weekdays" ? schedule.days.includes(weekday) : random() < schedule.times / 7);
      if (due && random() < 0.7) logs.push({ habitId: habit.id, day, completedAt: iso(day, 20), coins: 5 });
    }
  }
  const history: FocusSession[] = Array.from({ length: 500 }, (_, index) => {
    const day = addDays(today, -Math.floor(index * 0.7));
    const startedAt = parseDayKey(day).getTime() - 2 * 3_600_000;
    const minutes = 15 + Math.floor(random() * 40);
    return { ...newSession({ id: `f${index}`, startedAt, minutes }), status: "completed", endedAt: startedAt + minutes * 60_000, coinsEarned: 5 };
  });
  const months: Record<string, number[]> = {};
  for (let back = 0; back < 60; back++) {
    const at = parseDayKey(`${today.slice(0, 7)}-15`);
    at.setMonth(at.getMonth() - back);
    months[dayKeyOf(at.getTime()).slice(0, 7)] = [150, 20, 600, 25, 0, 0];
  }
  return { habits, logs, history, server: { rolling: null, createdDay: first, months } };
}

