import { describe, expect, it } from "vitest";
import { DEFAULT_STREAK, type Streak } from "./documents";
import { displayedStreak, recordLateStreakDay, recordStreakDay } from "./dayStreak";

function recorded(days: readonly string[], from: Streak = DEFAULT_STREAK): Streak {
  return days.reduce((streak, day) => recordStreakDay(streak, day).streak, from);
}

describe("the day streak", () => {
  it.each<[string, string[], Partial<Streak>]>([
    ["a first day", ["2025-03-01"], { current: 1, best: 1, lastActiveDay: "2025-03-01" }],
    ["two days in a row", ["2025-03-01", "2025-03-02"], { current: 2, best: 2 }],
    ["the same day twice counts once", ["2025-03-01", "2025-03-01"], { current: 1 }],
    ["an earlier day changes nothing", ["2025-03-02", "2025-03-01"], { current: 1, lastActiveDay: "2025-03-02" }],
    ["a gap starts again at 1 and keeps the best", ["2025-03-01", "2025-03-02", "2025-03-04"], { current: 1, best: 2 }],
  ])("records %s", (_, days, expected) => {
    expect(recorded(days)).toMatchObject(expected);
  });

  it("says whether the run grew or a run was broken, and clears the freezes", () => {
    const two = recorded(["2025-03-01", "2025-03-02"]);
    expect(recordStreakDay({ ...two, freezes: 2, lastFreezeEarnedAt: 99 }, "2025-03-03")).toMatchObject({
      extended: true,
      reset: false,
      streak: { freezes: 0, lastFreezeEarnedAt: 0 },
    });
    expect(recordStreakDay(two, "2025-03-05")).toMatchObject({ extended: false, reset: true });
    expect(recordStreakDay(DEFAULT_STREAK, "2025-03-05")).toMatchObject({ extended: false, reset: false });
  });

  it.each([
    ["on the last active day", "2025-03-02", 2],
    ["through the whole next day", "2025-03-03", 2],
    ["gone the day after", "2025-03-04", 0],
  ])("is shown %s", (_, today, shown) => {
    expect(displayedStreak(recorded(["2025-03-01", "2025-03-02"]), today)).toBe(shown);
  });

  it("shows nothing before any active day", () => {
    expect(displayedStreak(DEFAULT_STREAK, "2025-03-04")).toBe(0);
  });
});

describe("a late day", () => {
  const twoDays = recorded(["2025-03-01", "2025-03-02"]);

  it("after the last active day is recorded like any day: the run of the 1st and 2nd grows to 3", () => {
    const late = recordLateStreakDay(twoDays, "2025-03-03", new Set(["2025-03-01", "2025-03-02"]));
    expect(late).toMatchObject({ current: 3, best: 3, lastActiveDay: "2025-03-03" });
    expect(displayedStreak(late, "2025-03-04")).toBe(3);
  });

  it("that fills a gap counts the run back from the last active day", () => {
    // Active the 1st, 2nd and 4th; the 3rd turns out to have been active too.
    const broken = recorded(["2025-03-01", "2025-03-02", "2025-03-04"]);
    const active = new Set(["2025-03-01", "2025-03-02", "2025-03-04"]);
    expect(recordLateStreakDay(broken, "2025-03-03", active)).toMatchObject({
      current: 4,
      best: 4,
      lastActiveDay: "2025-03-04",
    });
  });

  it.each([
    ["the last active day itself", "2025-03-02"],
    ["a day that doesn't join the run", "2025-02-27"],
  ])("never shortens the run: %s", (_, day) => {
    const long = { ...twoDays, current: 5, best: 9 };
    expect(recordLateStreakDay(long, day, new Set(["2025-03-01", "2025-03-02"]))).toEqual(long);
  });

  it("on an empty streak starts one", () => {
    expect(recordLateStreakDay(DEFAULT_STREAK, "2025-03-03", new Set())).toMatchObject({ current: 1, lastActiveDay: "2025-03-03" });
  });
});
