import { createStore } from "jotai/vanilla";
import { bench, describe } from "vitest";
import { focusHistoryAtom, focusHistorySchema } from "../focus/documents";
import { HabitListSchema, HabitLogListSchema, habitLogsAtom, habitsAtom } from "../habits/documents";
import { syncProgressAtom } from "../sync/syncServices";
import { addDays, parseDayKey, setNow } from "../../time";
import { bestWeekdayOf, daysEnding, focusByWeek, habitsHeatmap, weekSummary, yearCardDue, yearSummary } from "./figures";
import { buildRecords, type ProgressRecords } from "./records";
import { iso, seededHistory, type Documents } from "./testing";
import { focusWeeksAtom, habitsHeatmapAtom, weekSummaryAtom } from "./views";

// The Progress tab with five years of seeded history (`seededHistory`). Measured: the whole tab model from the
// documents, again after one more tick, the schema read of the same documents, and the views
// over fixed windows (week, four weeks, 90 days) at one and at five years. `bench/run` prints
// the medians beside the goals: the model costs no more than the schema read, and the fixed
// windows at five years no more than 1.5 times those at one.

const TODAY = "2026-03-11";
const YEARS = 5;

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

const fiveYears = seededHistory(YEARS, TODAY);
const oneYear = seededHistory(1, TODAY);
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
