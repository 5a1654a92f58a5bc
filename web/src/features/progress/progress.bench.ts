import { createStore } from "jotai/vanilla";
import { bench, describe } from "vitest";
import { focusHistorySchema, type FocusSession } from "../focus/documents";
import { HabitListSchema, HabitLogListSchema, habitLogsAtom, habitsAtom, type Habit, type HabitLog, type HabitSchedule } from "../habits/documents";
import { focusHistoryAtom } from "../focus/documents";
import { syncProgressAtom } from "../sync/syncServices";
import { addDays, dayKeyOf, parseDayKey, setNow, type DayKey } from "../../time";
import { bestWeekdayOf, daysEnding, focusByWeek, habitsHeatmap, weekSummary, yearCardDue, yearSummary, type ServerFigures } from "./figures";
import { buildRecords, type ProgressRecords } from "./records";
import { focusWeeksAtom, habitsHeatmapAtom, weekSummaryAtom } from "./views";

// The Progress tab with years of history: a seeded generator makes nine habits (eight active, one
// archived in year three; daily, weekday and weekly) kept about 70 % of their days for five
// years, 500 focus sessions and 60 server months. Measured: the whole tab model from the
// documents, again after one more tick, the schema read of the same documents, and the views
// over fixed windows (week, four weeks, 90 days) at one and at five years. `bench/run` prints
// the medians beside the goals: the model costs no more than the schema read, and the fixed
// windows at five years no more than 1.5 times those at one.

const TODAY = "2026-03-11";
const YEARS = 5;
const SEED = 20_261_221;

/** A small fast generator of numbers in [0, 1): the same history on every run. */
function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
}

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

interface Documents {
  readonly habits: Habit[];
  readonly logs: HabitLog[];
  readonly history: FocusSession[];
  readonly server: ServerFigures;
}

function iso(day: DayKey, hour: number): string {
  const at = parseDayKey(day);
  at.setHours(hour, 0, 0, 0);
  return at.toISOString();
}

export function seededHistory(years: number): Documents {
  const random = seeded(SEED);
  const first = addDays(TODAY, -365 * years);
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
  for (let day = first; day <= TODAY; day = addDays(day, 1)) {
    const weekday = parseDayKey(day).getDay();
    for (const habit of habits) {
      if (habit.archivedAt !== null && day >= archiveDay) continue;
      const { schedule } = habit;
      const due = schedule.type === "daily" || (schedule.type === "weekdays" ? schedule.days.includes(weekday) : random() < schedule.times / 7);
      if (due && random() < 0.7) logs.push({ habitId: habit.id, day, completedAt: iso(day, 20), coins: 5 });
    }
  }
  const history: FocusSession[] = Array.from({ length: 500 }, (_, index) => {
    const day = addDays(TODAY, -Math.floor(index * 0.7));
    const startedAt = parseDayKey(day).getTime() - 2 * 3_600_000;
    const minutes = 15 + Math.floor(random() * 40);
    return {
      id: `f${index}`,
      startedAt,
      plannedMinutes: minutes,
      status: "completed",
      endedAt: startedAt + minutes * 60_000,
      habitId: null,
      intent: null,
      backgroundMs: 0,
      rating: null,
      pausedAt: null,
      pausedMs: 0,
      coinsEarned: 5,
      bonusEarned: 0,
      outcome: null,
      run: null,
      pausedOut: false,
    };
  });
  const months: Record<string, number[]> = {};
  for (let back = 0; back < 60; back++) {
    const at = parseDayKey(`${TODAY.slice(0, 7)}-15`);
    at.setMonth(at.getMonth() - back);
    months[dayKeyOf(at.getTime()).slice(0, 7)] = [150, 20, 600, 25, 0, 0];
  }
  return { habits, logs, history, server: { rolling: null, createdDay: first, months } };
}

/** Everything the tab shows, from the documents. */
function tabModel(documents: Documents) {
  const records = buildRecords(documents.habits, documents.logs, documents.history);
  const anniversary = yearCardDue(documents.server.createdDay, null, TODAY) ?? { day: TODAY, years: YEARS };
  return [
    weekSummary(records, TODAY, documents.server),
    focusByWeek(records, TODAY, documents.server),
    habitsHeatmap(records, daysEnding(TODAY, 28)),
    yearSummary(records, anniversary, documents.server),
  ];
}

/** The views over fixed windows from the built index: the week, four weeks, 90 days of heat. */
function fixedWindows(records: ProgressRecords) {
  return [
    weekSummary(records, TODAY),
    focusByWeek(records, TODAY),
    habitsHeatmap(records, daysEnding(TODAY, 90)),
    records.habits.map((habit) => bestWeekdayOf(records.habitDays.get(habit.id) ?? new Set(), TODAY)),
  ];
}

const fiveYears = seededHistory(YEARS);
const oneYear = seededHistory(1);
const stored = {
  habits: JSON.stringify(fiveYears.habits),
  logs: JSON.stringify(fiveYears.logs),
  history: JSON.stringify(fiveYears.history),
};
const recordsFive = buildRecords(fiveYears.habits, fiveYears.logs, fiveYears.history);
const recordsOne = buildRecords(oneYear.habits, oneYear.logs, oneYear.history);

console.log(`[bench] habits.logs ${fiveYears.logs.length} logs, ${new TextEncoder().encode(stored.logs).length} bytes`);

setNow(parseDayKey(TODAY).getTime());
const store = createStore();
store.set(habitsAtom, fiveYears.habits);
store.set(habitLogsAtom, fiveYears.logs);
store.set(focusHistoryAtom, fiveYears.history);
store.set(syncProgressAtom, fiveYears.server);
let tick = 0;

// The fixed windows are measured first and for longer, before the other cases fill the heap.
const WINDOW_BENCH = { time: 1_500, warmupTime: 300 };

describe("progress", () => {
  bench("fixed-window views, one year", () => {
    fixedWindows(recordsOne);
  }, WINDOW_BENCH);

  bench("fixed-window views, five years", () => {
    fixedWindows(recordsFive);
  }, WINDOW_BENCH);
  bench("tab model from the documents, five years", () => {
    tabModel(fiveYears);
  });

  bench("tab model after one more tick, five years", () => {
    tick++;
    const day = addDays(TODAY, -(tick % 3000));
    store.set(habitLogsAtom, [...fiveYears.logs, { habitId: "h0", day, completedAt: iso(day, 21) }]);
    store.get(weekSummaryAtom);
    store.get(focusWeeksAtom);
    store.get(habitsHeatmapAtom);
  });

  bench("schema read of the documents, five years", () => {
    HabitListSchema.parse(JSON.parse(stored.habits));
    HabitLogListSchema.parse(JSON.parse(stored.logs));
    focusHistorySchema.parse(JSON.parse(stored.history));
  });

});
