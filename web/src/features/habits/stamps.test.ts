import { describe, expect, it } from "vitest";
import { addDays } from "../../time";
import { translatorFor } from "../../i18n";
import type { HabitSchedule } from "./documents";
import { stampLabel, stampToastText, stampedOnLabel } from "./labels";
import {
  crossedThreshold,
  isStampEarned,
  stampCollection,
  stampCrossing,
  stampDates,
  stampWindow,
  type StampFigures,
} from "./stamps";
import { daysFrom, habit, logs } from "./testing";

const en = translatorFor("en");
const daily: HabitSchedule = { type: "daily" };
const twiceAWeek: HabitSchedule = { type: "weekly", times: 2 };

describe("the stamp collection", () => {
  it("orders a day habit's stamps by size, a kept stamp before a streak stamp of the same size", () => {
    const keys = stampCollection(habit("a", daily)).map((stamp) => stamp.key);
    expect(keys.slice(0, 8)).toEqual(["kept-1", "kept-3", "streak-5", "kept-7", "streak-10", "kept-14", "streak-20", "kept-21"]);
    expect(keys).toHaveLength(16 + 9);
  });

  it("measures a weekly habit's kept stamps in weeks", () => {
    const keys = stampCollection(habit("w", twiceAWeek)).map((stamp) => stamp.key);
    // kept-3 is one and a half weeks, kept-7 three and a half, kept-14 seven.
    expect(keys.slice(0, 7)).toEqual(["kept-1", "kept-3", "streak-2", "kept-7", "streak-4", "kept-14", "streak-8"]);
  });
});

describe("stamp crossings", () => {
  it.each<[string, number[], number, number, number | null]>([
    ["none", [1, 3, 7], 3, 5, null],
    ["reaching a threshold exactly", [1, 3, 7], 2, 3, 3],
    ["the newest of several", [1, 3, 7], 0, 8, 7],
    ["not when starting on one", [1, 3, 7], 3, 3, null],
  ])("%s", (_, thresholds, before, after, crossed) => {
    expect(crossedThreshold(thresholds, before, after)).toBe(crossed);
  });

  it.each<[string, HabitSchedule, StampFigures, StampFigures, string | null]>([
    ["nothing crossed", daily, { kept: 4, best: 2 }, { kept: 5, best: 3 }, null],
    ["the first day kept", daily, { kept: 0, best: 0 }, { kept: 1, best: 1 }, "Kept once. Paw stamp added."],
    ["a kept stamp", daily, { kept: 13, best: 2 }, { kept: 14, best: 2 }, "Kept 14 times. Paw stamp added."],
    ["a streak stamp", daily, { kept: 11, best: 9 }, { kept: 12, best: 10 }, "10-day streak. Paw stamp added."],
    ["a weekly streak stamp", twiceAWeek, { kept: 8, best: 3 }, { kept: 9, best: 4 }, "4-week streak. Paw stamp added."],
    ["both at once", daily, { kept: 6, best: 4 }, { kept: 7, best: 5 }, "Kept 7 times and a 5-day streak. Two paw stamps added."],
    ["both at once, weekly", twiceAWeek, { kept: 6, best: 1 }, { kept: 7, best: 2 }, "Kept 7 times and a 2-week streak. Two paw stamps added."],
  ])("toast for %s", (_, schedule, before, after, toast) => {
    const crossing = stampCrossing(habit("a", schedule), before, after);
    expect(crossing === null ? null : stampToastText(crossing, en)).toBe(toast);
  });
});

describe("the window of three stamps", () => {
  const collection = [1, 2, 3, 4, 5, 6];
  it.each<[string, number, number[]]>([
    ["none earned: the first three", 0, [1, 2, 3]],
    ["the first earned: clamped to the start", 1, [1, 2, 3]],
    ["from one before the last earned", 3, [2, 3, 4]],
    ["the last but one earned", 5, [4, 5, 6]],
    ["all earned: clamped to the end", 6, [4, 5, 6]],
  ])("%s", (_, earnedUpTo, window) => {
    expect(stampWindow(collection, (stamp) => stamp <= earnedUpTo)).toEqual(window);
  });

  it("works on a real collection with earned figures", () => {
    const window = stampWindow(stampCollection(habit("a", daily)), (stamp) => isStampEarned(stamp, { kept: 8, best: 6 }));
    expect(window.map((stamp) => stamp.key)).toEqual(["streak-5", "kept-7", "streak-10"]);
  });
});

describe("stamp labels", () => {
  it.each([
    ["kept", 1, "day", "Once"],
    ["kept", 30, "day", "30 times"],
    ["streak", 10, "day", "10-day streak"],
    ["streak", 4, "week", "4-week streak"],
  ] as const)("%s %i (%s)", (kind, at, unit, label) => {
    expect(stampLabel({ kind, at, key: `${kind}-${at}` }, unit, en)).toBe(label);
  });

  it("dates a stamp with the short month in the language's locale", () => {
    expect(stampedOnLabel("2025-03-03", en, "en-GB")).toBe("Stamped on 3 Mar 2025");
  });
});

describe("stamp dates", () => {
  const today = "2025-06-30";

  it("dates kept and streak stamps from complete local logs (m = 0)", () => {
    // Ten days in a row, a gap, then three more.
    const days = [...daysFrom("2025-06-01", 10), ...daysFrom("2025-06-20", 3)];
    const dates = stampDates(habit("a", daily), logs("a", days), today, days.length);
    expect(Object.fromEntries(dates)).toEqual({
      "kept-1": "2025-06-01",
      "kept-3": "2025-06-03",
      "kept-7": "2025-06-07",
      "streak-5": "2025-06-05",
      "streak-10": "2025-06-10",
    });
  });

  it("dates kept stamps past the days missing from the local logs, and none at or below them (m > 0)", () => {
    const days = daysFrom(addDays(today, -20), 10);
    const dates = stampDates(habit("a", daily), logs("a", days), today, 12);
    // m = 2: the third day kept is the first local day, the seventh the fifth.
    expect(Object.fromEntries(dates)).toEqual({ "kept-3": days[0], "kept-7": days[4] });
  });

  it.each([
    ["a first local day within 90 days: dated", -89, true],
    ["a first local day 90 days back: not dated", -90, false],
  ])("with days missing, %s", (_, firstOffset, dated) => {
    const days = daysFrom(addDays(today, firstOffset), 5);
    const dates = stampDates(habit("a", daily), logs("a", days), today, 7);
    expect(dates.has("kept-7")).toBe(dated);
  });

  it("dates a weekly habit's streak stamp on the day that completed the week", () => {
    // Two weeks at twice a week: 2 June (Mon) and 4 June, 10 June and 13 June.
    const days = ["2025-06-02", "2025-06-04", "2025-06-10", "2025-06-13"];
    const dates = stampDates(habit("w", twiceAWeek), logs("w", days), today, 4);
    expect(dates.get("streak-2")).toBe("2025-06-13");
  });
});
