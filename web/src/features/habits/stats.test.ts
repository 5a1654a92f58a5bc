import { describe, expect, it } from "vitest";
import { addDays } from "../../time";
import type { HabitSchedule } from "./documents";
import {
  HISTORY_DAYS,
  bestWeekday,
  bestsAheadOf,
  computedBests,
  habitCalendar,
  habitHeat,
  habitStats,
  heatmapDays,
  mergeRememberedBests,
  shownBest,
} from "./stats";
import { daysFrom, habit, logs } from "./testing";

// 2025-03-03 is a Monday.
const weekdays: HabitSchedule = { type: "weekdays", days: [1, 2, 3, 4, 5] };

describe("habitStats", () => {
  it.each<[string, HabitSchedule, string[], string, { current: number; best: number; total: number; unit: string }]>([
    ["no logs", { type: "daily" }, [], "2025-03-10", { current: 0, best: 0, total: 0, unit: "day" }],
    [
      "daily, today still open",
      { type: "daily" },
      ["2025-03-07", "2025-03-08", "2025-03-09"],
      "2025-03-10",
      { current: 3, best: 3, total: 3, unit: "day" },
    ],
    [
      "daily, a missed day breaks the run",
      { type: "daily" },
      ["2025-03-01", "2025-03-02", "2025-03-03", "2025-03-05"],
      "2025-03-06",
      { current: 1, best: 3, total: 4, unit: "day" },
    ],
    [
      "daily, yesterday missed",
      { type: "daily" },
      ["2025-03-07", "2025-03-08"],
      "2025-03-10",
      { current: 0, best: 2, total: 2, unit: "day" },
    ],
    [
      "weekdays, the run holds across the weekend",
      weekdays,
      ["2025-03-06", "2025-03-07", "2025-03-10"],
      "2025-03-11",
      { current: 3, best: 3, total: 3, unit: "day" },
    ],
    [
      "weekdays, a weekend tick counts as a day kept, not as a run",
      weekdays,
      ["2025-03-07", "2025-03-08", "2025-03-10"],
      "2025-03-10",
      { current: 2, best: 2, total: 3, unit: "day" },
    ],
    [
      "weekly, the current week is still open",
      { type: "weekly", times: 2 },
      ["2025-02-17", "2025-02-19", "2025-02-24", "2025-02-28", "2025-03-03"],
      "2025-03-04",
      { current: 2, best: 2, total: 5, unit: "week" },
    ],
    [
      "weekly, a short week breaks the run",
      { type: "weekly", times: 2 },
      ["2025-02-10", "2025-02-11", "2025-02-17", "2025-02-24", "2025-02-25"],
      "2025-03-04",
      { current: 1, best: 1, total: 5, unit: "week" },
    ],
  ])("%s", (_, schedule, days, today, expected) => {
    expect(habitStats(habit("a", schedule), logs("a", days), today)).toEqual(expected);
  });

  it("counts only the habit's own logs", () => {
    expect(habitStats(habit("a"), logs("b", ["2025-03-01"]), "2025-03-01").total).toBe(0);
  });
});

describe("habitHeat", () => {
  it("rates a day habit by its scheduled days since it was created", () => {
    const days = daysFrom("2025-03-03", 14); // two weeks from a Monday
    const heat = habitHeat(habit("a", weekdays, "2025-03-05"), logs("a", ["2025-03-03", "2025-03-05", "2025-03-06", "2025-03-08"]), days);

    // Scheduled: the 5th to the 7th, and the 10th to the 14th; done the 5th and the 6th.
    expect(heat.cells.filter((cell) => cell.scheduled)).toHaveLength(8);
    expect(heat.cells.find((cell) => cell.day === "2025-03-08")).toEqual({ day: "2025-03-08", scheduled: false, done: true });
    expect(heat.rate).toBe(2 / 8);
  });

  it.each([
    ["two weeks since creation, 3 of 4 done", "2025-03-03", ["2025-03-03", "2025-03-04", "2025-03-12"], 3 / 4],
    ["created mid-range: one week asked for", "2025-03-10", ["2025-03-03", "2025-03-11"], 1 / 2],
    ["more than asked is still 1", "2025-03-10", ["2025-03-10", "2025-03-11", "2025-03-12"], 1],
  ])("rates a weekly habit: %s", (_, created, days, rate) => {
    const heat = habitHeat(habit("w", { type: "weekly", times: 2 }, created), logs("w", days), daysFrom("2025-03-03", 14));
    expect(heat.rate).toBe(rate);
    expect(heat.cells.filter((cell) => cell.scheduled).map((cell) => cell.day)).toEqual(days);
  });

  it("rates 0 without a scheduled day", () => {
    expect(habitHeat(habit("a", { type: "daily" }, "2025-04-01"), [], daysFrom("2025-03-03", 7)).rate).toBe(0);
  });

  it("covers four weeks ending today", () => {
    const days = heatmapDays("2025-03-30");
    expect([days.length, days[0], days.at(-1)]).toEqual([28, "2025-03-03", "2025-03-30"]);
  });
});

describe("the best streak shown", () => {
  const today = "2026-06-30";

  it.each<[string, string[], number]>([
    ["logs within the history window: computed only", daysFrom(addDays(today, -(HISTORY_DAYS - 1)), 3), 3],
    ["a first log at the edge of the window: the remembered best counts", daysFrom(addDays(today, -HISTORY_DAYS), 3), 40],
    ["no local logs at all: the remembered best", [], 40],
  ])("%s", (_, days, expected) => {
    expect(shownBest(habit("a"), logs("a", days), today, { a: { day: 40 } })).toBe(expected);
  });

  it("prefers a longer computed best to a remembered one", () => {
    expect(shownBest(habit("a"), logs("a", daysFrom("2025-01-01", 50)), today, { a: { day: 40 } })).toBe(50);
  });

  it("reads a weekly habit's remembered best in weeks", () => {
    expect(shownBest(habit("w", { type: "weekly", times: 1 }), [], today, { w: { day: 9, week: 6 } })).toBe(6);
  });

  it("remembers bests as of yesterday and merges them field by field, for habits that still exist", () => {
    const habits = [habit("a"), habit("w", { type: "weekly", times: 1 })];
    const local = computedBests(habits, [...logs("a", daysFrom("2025-03-01", 4)), ...logs("w", ["2025-03-03"])], "2025-03-04");
    expect(local).toEqual({ a: { day: 3 }, w: { week: 1 } });

    const merged = mergeRememberedBests([local, { a: { day: 2, week: 1 }, w: { week: 5 }, gone: { day: 9 } }], ["a", "w"]);
    expect(merged).toEqual({ a: { day: 3, week: 1 }, w: { week: 5 } });
    expect(bestsAheadOf(merged, { a: { day: 3 }, w: { week: 5 } })).toEqual({ a: { day: 3, week: 1 } });
  });
});

describe("the habit screen's calendar", () => {
  it.each<[string, string[], number | null]>([
    ["seven days are too few", [...daysFrom("2025-03-04", 1), "2025-03-11", "2025-03-18", "2025-03-25", "2025-03-06", "2025-03-13", "2025-03-20"], null],
    ["a tie goes to the earlier weekday: Tuesday", ["2025-03-04", "2025-03-11", "2025-03-18", "2025-03-25", "2025-03-06", "2025-03-13", "2025-03-20", "2025-03-27"], 2],
    ["Sunday comes last in a tie", ["2025-03-02", "2025-03-09", "2025-03-16", "2025-03-23", "2025-03-01", "2025-03-08", "2025-03-15", "2025-03-22"], 6],
    ["days older than 90 don't count", [...daysFrom("2024-11-01", 8)], null],
  ])("best weekday: %s", (_, days, expected) => {
    expect(bestWeekday("a", logs("a", days), "2025-03-30")).toBe(expected);
  });

  it("runs Monday first in whole weeks from 90 days back, with the month's days done", () => {
    const months = habitCalendar(habit("a", { type: "daily" }, "2024-01-01"), logs("a", ["2025-03-01", "2025-03-02", "2025-02-10"]), "2025-03-10");
    // 90 days back from 10 March is 11 December.
    expect(months.map((month) => [month.month, month.daysDone])).toEqual([
      ["2024-12", 0],
      ["2025-01", 0],
      ["2025-02", 1],
      ["2025-03", 2],
    ]);
    const march = months.at(-1)!;
    // 1 March 2025 is a Saturday: five blanks before it.
    expect(march.weeks[0]!.slice(0, 6).map((day) => day?.day ?? null)).toEqual([null, null, null, null, null, "2025-03-01"]);
    expect(march.weeks.every((week) => week.length === 7)).toBe(true);
    expect(march.weeks.flat().filter((day) => day?.future).length).toBe(21);
  });

  it("starts at the creation month when the habit is younger than 90 days", () => {
    const months = habitCalendar(habit("a", { type: "daily" }, "2025-02-20"), [], "2025-03-10");
    expect(months.map((month) => month.month)).toEqual(["2025-02", "2025-03"]);
  });
});
