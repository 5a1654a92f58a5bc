import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n";
import type { Habit, HabitLog } from "../habits/documents";
import { daysFrom, habit, logs } from "../habits/testing";
import type { FocusSession } from "../focus/documents";
import { at, finished, MINUTE, SECOND } from "../focus/testing";
import { encodeRolling, rollingFromFor, ROLLING_LEN } from "../sync/dayRanges";
import { decodeRolling } from "../sync/dayRanges";
import { addDays } from "../../time";
import {
  anniversaryOf,
  bestWeekday,
  daysTogether,
  focusByWeek,
  habitCalendar,
  habitsHeatmap,
  nextMetOn,
  weekSummary,
  weekVerdict,
  yearCardDue,
  yearMonthsBefore,
  yearSummary,
  type ServerFigures,
} from "./figures";
import { buildRecords } from "./records";
import { weekSentence, yearLines, yearTitle } from "./texts";

// 2025-03-12 is a Wednesday; its week runs from Thursday 6 March.
const today = "2025-03-12";
const en = translatorFor("en");

function records(habits: readonly Habit[], habitLogs: readonly HabitLog[] = [], history: readonly FocusSession[] = []) {
  return buildRecords(habits, habitLogs, history);
}

function archived(base: Habit, on: string): Habit {
  return { ...base, archivedAt: new Date(at(on, 10)).toISOString() };
}

describe("the week", () => {
  it("covers the seven days ending today with every figure", () => {
    const a = habit("a");
    const b = habit("b", { type: "weekly", times: 2 });
    const locked = { ...habit("locked"), lock: { apps: 3 } };
    const history = [
      finished("2025-03-12", 25 * MINUTE + 50 * SECOND),
      finished("2025-03-10", 40 * SECOND),
      finished("2025-03-06", 61 * MINUTE, {}, 18),
      finished("2025-03-05", 30 * MINUTE),
    ];
    const summary = weekSummary(
      records([a, b, locked], [...logs("a", ["2025-03-06", "2025-03-12", "2025-03-05"]), ...logs("b", ["2025-03-12"]), ...logs("locked", ["2025-03-11"])], history),
      today,
    );
    expect(summary.days).toEqual(daysFrom("2025-03-06", 7));
    expect(summary.focusByDay).toEqual([61, 0, 0, 0, 0, 0, 25]);
    expect(summary).toMatchObject({ focusMinutes: 86, focusSessions: 2, habitsKept: 3, daysActive: 2, everRecorded: true, detox: null });
    expect(summary.habitDays).toEqual({ a: ["2025-03-06", "2025-03-12"], b: ["2025-03-12"] });
    expect(summary.habitsByDay).toEqual([1, 0, 0, 0, 0, 0, 2]);
  });

  it("takes the larger of this device's and the server's focus per day", () => {
    const from = rollingFromFor(today);
    const focusMin = new Array<number>(ROLLING_LEN).fill(0);
    const focusN = new Array<number>(ROLLING_LEN).fill(0);
    focusMin[90] = 50; // today
    focusN[90] = 2;
    focusMin[89] = 5; // yesterday, less than the device knows
    focusN[89] = 1;
    const rolling = decodeRolling(encodeRolling({ from, focusMin, focusN, detoxMin: [], detoxTries: [] }));
    const server: ServerFigures = { rolling, createdDay: null, months: {} };
    const summary = weekSummary(records([], [], [finished("2025-03-11", 20 * MINUTE), finished("2025-03-12", 10 * MINUTE)]), today, server);
    expect(summary.focusByDay.slice(5)).toEqual([20, 50]);
    expect(summary.focusSessions).toBe(3);
  });

  const a = habit("a");
  it.each([
    ["nothing ever", [], [], "welcome", "Welcome home. Mochi is glad you're here."],
    ["nothing this week", logs("a", ["2025-02-01"]), [], "slow", "A slow week. Mochi saved you a seat."],
    ["a single focus session", [], [finished("2025-03-10", 25 * MINUTE)], "focus", "Mostly focus this week. Mochi kept you company."],
    ["one habit day and one focus day", logs("a", ["2025-03-07"]), [finished("2025-03-10", 25 * MINUTE)], "both", "Focus and habits, both. Mochi noticed."],
    ["habits only", logs("a", ["2025-03-07", "2025-03-08"]), [], "habits", "Mostly habits this week. Mochi counted every one."],
    ["a session under a minute is no focus", logs("a", ["2025-03-07"]), [finished("2025-03-10", 50 * SECOND)], "habits", "Mostly habits this week. Mochi counted every one."],
  ] as const)("verdict: %s", (_, habitLogs, history, verdict, sentence) => {
    const summary = weekSummary(records([a], habitLogs, history), today);
    expect(weekVerdict(summary)).toBe(verdict);
    expect(weekSentence(summary, "Mochi", en)).toBe(sentence);
  });

  it("keeps the app-lock lines out of play where apps can't be locked", () => {
    const summary = { ...weekSummary(records([a]), today), everRecorded: true, detox: { activeDays: 3, minutes: 90 } };
    expect(weekVerdict(summary)).toBe("slow");
    expect(weekVerdict(summary, true)).toBe("detox");
    expect(weekSentence(summary, "Mochi", en, { withDetox: true })).toBe("Mostly time away from your phone this week. Mochi liked that.");
  });

  it("gives first-person lines for share cards", () => {
    const summary = weekSummary(records([a], logs("a", ["2025-03-07"])), today);
    expect(weekSentence(summary, "Mochi", en, { mine: true })).toBe("Mostly habits for me this week. Mochi counted every one.");
  });
});

describe("focus by week", () => {
  it("sums four seven-day blocks ending today, a session at 03:59 counting for the day before", () => {
    const history = [
      finished("2025-03-12", 10 * MINUTE),
      // 03:59 on Thursday 6 March belongs to Wednesday 5 March, the last day of the block before.
      { ...finished("2025-03-06", 20 * MINUTE), id: "late", startedAt: at("2025-03-06", 3, 59), endedAt: at("2025-03-06", 3, 59) + 20 * MINUTE },
      finished("2025-03-06", 5 * MINUTE, {}, 4),
      finished("2025-02-13", 30 * MINUTE),
      finished("2025-02-12", 99 * MINUTE),
    ];
    const weeks = focusByWeek(records([], [], history), today);
    expect(weeks.map((week) => [week.weeksAgo, week.days[0], week.minutes])).toEqual([
      [3, "2025-02-13", 30],
      [2, "2025-02-20", 0],
      [1, "2025-02-27", 20],
      [0, "2025-03-06", 15],
    ]);
  });
});

describe("the all-habits heat map", () => {
  const day = "2025-03-12";
  const done = (ids: readonly string[]) => ids.flatMap((id) => logs(id, [day]));
  const five = ["a", "b", "c", "d", "e"].map((id) => habit(id));
  it.each([
    ["3 of 5", five, done(["a", "b", "c"]), 5, 3, 2],
    ["5 of 5", five, done(["a", "b", "c", "d", "e"]), 5, 5, 3],
    ["2 of 5", five, done(["a", "b"]), 5, 2, 1],
    ["none of 5", five, [], 5, 0, 0],
    ["a habit created after the day", [habit("a"), habit("late", { type: "daily" }, "2025-03-13")], done(["a"]), 1, 1, 3],
    ["one archived before the day, one after it", [archived(habit("gone"), "2025-03-01"), archived(habit("later"), "2025-03-20")], [], 1, 0, 0],
    ["a weekly habit not done", [habit("a"), habit("w", { type: "weekly", times: 3 })], done(["a"]), 1, 1, 3],
    ["a weekly habit done", [habit("a"), habit("w", { type: "weekly", times: 3 })], done(["a", "w"]), 2, 2, 3],
    ["a weekday habit off its day", [habit("a"), habit("mon", { type: "weekdays", days: [1] })], done(["a"]), 1, 1, 3],
  ] as const)("%s", (_, habits, habitLogs, counted, doneCount, level) => {
    const map = habitsHeatmap(records(habits, habitLogs), [day]);
    expect(map.days[0]).toEqual({ day, counted, done: doneCount, level });
  });

  it("rates all done over all counted, and 0 when nothing was counted", () => {
    const days = daysFrom("2025-03-10", 3);
    const map = habitsHeatmap(records([habit("a"), habit("b")], logs("a", days)), days);
    expect(map.rate).toBe(0.5);
    const empty = habitsHeatmap(records([habit("w", { type: "weekly", times: 2 })]), days);
    expect(empty.days.map((cell) => cell.level)).toEqual([0, 0, 0]);
    expect(empty.rate).toBe(0);
  });
});

describe("a habit's month calendar", () => {
  it("runs Monday first, so a month starting on a Sunday opens with six blanks", () => {
    const [june] = habitCalendar(habit("a", { type: "daily" }, "2025-06-01"), logs("a", ["2025-06-01"]), "2025-06-03");
    expect(june?.weeks[0]?.slice(0, 6)).toEqual([null, null, null, null, null, null]);
    expect(june?.weeks[0]?.[6]).toEqual({ day: "2025-06-01", done: true, future: false });
    expect(june?.weeks.at(-1)?.filter((cell) => cell === null)).toHaveLength(6);
    expect(june?.weeks[1]?.[1]).toEqual({ day: "2025-06-03", done: false, future: false });
    expect(june?.weeks[1]?.[2]).toMatchObject({ day: "2025-06-04", future: true });
    expect(june?.daysDone).toBe(1);
  });

  it.each([
    ["an old habit goes back to the month of 89 days ago", "2024-01-01", "2024-12"],
    ["a young habit starts at its creation month", "2025-02-20", "2025-02"],
  ])("%s", (_, created, first) => {
    const months = habitCalendar(habit("a", { type: "daily" }, created), [], today);
    expect(months[0]?.month).toBe(first);
    expect(months.at(-1)?.month).toBe("2025-03");
  });
});

describe("the best weekday", () => {
  // 2025-03-11 is a Tuesday, 2025-03-13 a Thursday.
  const tuesdays = [0, 7, 14, 21].map((back) => addDays("2025-03-11", -back));
  const thursdays = [7, 14, 21, 28].map((back) => addDays("2025-03-13", -back));
  it.each([
    ["7 logs name none", [...tuesdays, ...thursdays.slice(1)], null],
    ["8 logs, 4 on Tuesdays and 4 on Thursdays, give Tuesday", [...tuesdays, ...thursdays], 2],
    ["logs older than 90 days are ignored", [...tuesdays.slice(1), ...thursdays, "2024-11-05", "2024-11-07"], null],
  ])("%s", (_, days, weekday) => {
    expect(bestWeekday("a", logs("a", days), "2025-03-14")).toBe(weekday);
  });
});

describe("meeting the cat", () => {
  it.each([
    ["starts at the earliest candidate", null, ["2024-05-01", "2024-03-10", null], "2024-03-10"],
    ["moves earlier", "2024-05-01", ["2024-04-30"], "2024-04-30"],
    ["never moves later", "2024-05-01", ["2024-06-01", "2025-01-01"], "2024-05-01"],
    ["ignores a candidate after today", "2024-05-01", ["2025-03-13", "2030-01-01"], "2024-05-01"],
    ["ignores a future candidate with nothing stored", null, ["2026-01-01"], null],
    ["puts a stored day after today back to today", "2026-01-01", [], today],
    ["ignores what isn't a day", null, ["soon", "2024-13-40"], null],
  ] as const)("%s", (_, stored, candidates, expected) => {
    expect(nextMetOn(stored, candidates, today)).toBe(expected);
  });

  it.each([
    [null, 1],
    [today, 1],
    ["2025-03-11", 2],
    ["2024-03-12", 366],
  ])("counts the days together from %s", (metOn, days) => {
    expect(daysTogether(metOn, today)).toBe(days);
  });
});

describe("the year card", () => {
  it.each([
    ["2025-02-27", false],
    ["2025-02-28", true],
    ["2025-03-13", true],
    ["2025-03-14", false],
  ])("met on 2024-02-29, on %s the card shows: %s", (day, shows) => {
    const due = yearCardDue("2024-02-29", null, day);
    expect(due !== null).toBe(shows);
    if (due) expect(due).toEqual({ day: "2025-02-28", years: 1 });
  });

  it("finds an anniversary in late December from January", () => {
    expect(anniversaryOf("2023-12-28", "2025-01-05")).toEqual({ day: "2024-12-28", years: 1 });
    expect(yearCardDue("2023-12-28", null, "2025-01-05")).toEqual({ day: "2024-12-28", years: 1 });
  });

  it("hides once seen for that year, and shows again the next", () => {
    expect(yearCardDue("2023-03-10", "2025", today)).toBeNull();
    expect(yearCardDue("2023-03-10", "2024", today)).toEqual({ day: "2025-03-10", years: 2 });
  });

  it("has no anniversary in the first year", () => {
    expect(anniversaryOf("2024-06-01", today)).toBeNull();
    expect(anniversaryOf(null, today)).toBeNull();
  });

  it("covers the twelve months before the anniversary month", () => {
    expect(yearMonthsBefore("2025-01-05")).toEqual([
      "2024-01", "2024-02", "2024-03", "2024-04", "2024-05", "2024-06",
      "2024-07", "2024-08", "2024-09", "2024-10", "2024-11", "2024-12",
    ]);
  });

  it("merges the server's months figure by figure, and counts the keepsakes claimed in them", () => {
    const local = records(
      [habit("a", { type: "daily" }, "2024-01-01")],
      logs("a", ["2024-03-01", "2024-03-02", "2024-03-03", "2025-03-01"]),
      [finished("2024-03-05", 30 * MINUTE), finished("2024-04-05", 10 * MINUTE)],
    );
    const server: ServerFigures = {
      rolling: null,
      createdDay: null,
      // kept, sessions, minutes, active days, locked minutes, unlocks
      months: { "2024-03": [2, 1, 80, 3, 0, 0], "2024-04": [5, 1, 5, 1, 0, 0], "2024-07": "garbage" },
    };
    const claimed = [{ claimedAt: "2024-04-02T10:00:00.000Z" }, { claimedAt: "2025-03-02T10:00:00.000Z" }];
    const year = yearSummary(local, { day: "2025-03-10", years: 1 }, server, claimed);
    expect(year.months[0]).toBe("2024-03");
    expect(year.bars.slice(0, 2)).toEqual([3, 5]);
    expect(year).toMatchObject({ habitsKept: 8, focusMinutes: 90, daysTogether: 5, keepsakes: 1, quietDays: 0 });
    expect(yearLines(year, "Mochi", "en", en)).toEqual([
      "8 habits done",
      "1 h 30 min of focus",
      "5 days together",
      "1 keepsake found",
      "Mochi was there for all of it.",
    ]);
  });

  it.each([
    [1, "en", "A year with Mochi"],
    [2, "en", "Two years with Mochi"],
    [11, "en", "11 years with Mochi"],
    [2, "de", "Zwei Jahre mit Mochi"],
    [5, "pl", "Pięć lat z kotem Mochi"],
    [3, "pl", "Trzy lata z kotem Mochi"],
  ] as const)("titles %i years in %s", (years, language, title) => {
    expect(yearTitle({ day: today, years }, "Mochi", language, translatorFor(language))).toBe(title);
  });

  it("leaves out the lines whose figure is zero", () => {
    const year = yearSummary(records([]), { day: today, years: 1 });
    expect(yearLines(year, "Mochi", "en", en)).toEqual(["Mochi was there for all of it."]);
  });
});
