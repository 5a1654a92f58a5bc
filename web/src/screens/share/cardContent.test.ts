import { describe, expect, it } from "vitest";
import type { Habit, HabitLog } from "../../features/habits";
import { buildRecords, weekSummary, yearSummary } from "../../features/progress";
import { catalogIn } from "../../features/room";
import { en } from "../../i18n/en";
import { translator } from "../../i18n";
import { TABLES } from "../../i18n/tables";
import { addDays } from "../../time";
import { cardContent, type CardFacts, type ProgressFacts } from "./cardContent";
import type { Moment } from "./moment";

// What a share card says for the moment its link names. The days are fixed; nothing here reads
// the clock.

const t = translator(en);
const TODAY = "2026-03-11"; // a Wednesday

function habit(id: string, schedule: Habit["schedule"] = { type: "daily" }): Habit {
  return { id, name: "Drink water", icon: "water", color: "accent", schedule, createdAt: "2026-01-01T09:00:00.000Z", archivedAt: null, reminderTime: null, lock: null };
}

/** One log a day for the `n` days ending `last`. */
function logsFor(habitId: string, n: number, last = TODAY): HabitLog[] {
  return Array.from({ length: n }, (_, index) => {
    const day = addDays(last, index - n + 1);
    return { habitId, day, completedAt: `${day}T08:00:00.000Z`, coins: 10 };
  });
}

const DAILY = habit("h-daily");
const WEEKLY = habit("h-weekly", { type: "weekly", times: 1 });

function facts(logs: HabitLog[], catName: string | null = "Miso"): CardFacts {
  const kept: Record<string, number> = {};
  for (const log of logs) kept[log.habitId] = (kept[log.habitId] ?? 0) + 1;
  return { habits: [DAILY, WEEKLY], logs, kept, bestStreaks: {}, today: TODAY, catName, webLink: "https://whiskly.example/" };
}

const stamp = (habitId: string, threshold: number, streak = false): Moment => ({ kind: "stamp", habitId, threshold, streak });

describe("cardContent", () => {
  it("says who gave the stamp, what it is for, when, and ends with the web link", () => {
    expect(cardContent(stamp("h-daily", 1), facts(logsFor("h-daily", 1)), t)).toMatchObject({
      kind: "stamp",
      eyebrow: "Miso gave me a paw stamp",
      line: "Done once",
      date: "Stamped on 11 Mar 2026",
      caption: "Little habits, kept with my cat. whiskly.example",
    });
  });

  it.each<[string, Moment, HabitLog[], string | null, Record<string, unknown>]>([
    ["without the cat's name", stamp("h-daily", 3), logsFor("h-daily", 3), null, { eyebrow: "A paw stamp", line: "Done 3 times", date: "Stamped on 11 Mar 2026" }],
    // Three days back from the fifth: the third day kept is 9 March.
    ["an older kept stamp", stamp("h-daily", 3), logsFor("h-daily", 5), "Miso", { line: "Done 3 times", date: "Stamped on 9 Mar 2026" }],
    ["a day streak", stamp("h-daily", 5, true), logsFor("h-daily", 5), "Miso", { line: "5-day streak", date: "Stamped on 11 Mar 2026" }],
    // Once a week, for the two weeks that end on Sunday 8 March and this Wednesday.
    ["a week streak", stamp("h-weekly", 2, true), [...logsFor("h-weekly", 1, "2026-03-04"), ...logsFor("h-weekly", 1)], "Miso", { line: "2-week streak" }],
  ])("has a card for %s", (_, moment, logs, cat, expected) => {
    expect(cardContent(moment, facts(logs, cat), t)).toMatchObject(expected);
  });

  it.each<[string, Moment, HabitLog[]]>([
    ["a stamp not earned yet", stamp("h-daily", 3), logsFor("h-daily", 2)],
    ["a week threshold on a daily habit", stamp("h-daily", 2, true), logsFor("h-daily", 20)],
    ["a day threshold on a weekly habit", stamp("h-weekly", 5, true), logsFor("h-weekly", 40)],
    ["a habit that is gone", stamp("h-gone", 1), logsFor("h-gone", 3)],
    ["all stamps of a habit with none", { kind: "stamps", habitId: "h-daily", set: "all" }, []],
    ["a kind whose card comes later", { kind: "detox", minutes: 30, tries: 0, day: TODAY }, logsFor("h-daily", 3)],
  ])("has no card for %s", (_, moment, logs) => {
    expect(cardContent(moment, facts(logs), t)).toBeNull();
  });

  it.each<[number, string | null, Record<string, unknown>]>([
    [25, "Miso", { eyebrow: "Focus time with Miso", figure: "25 min" }],
    [90, null, { eyebrow: "Focus time", figure: "1 h 30 min" }],
    [120, "Miso", { figure: "2 h" }],
  ])("has a focus card for %i minutes, whatever the history holds", (minutes, cat, expected) => {
    expect(cardContent({ kind: "focus", minutes, day: "2026-03-09" }, facts([], cat), t)).toEqual({
      kind: "focus",
      eyebrow: expect.any(String),
      line: "Focused on 9 Mar 2026",
      caption: "Little habits, kept with my cat. whiskly.example",
      ...expected,
    });
  });

  it("shows the window of three stamps with the days kept so far", () => {
    const content = cardContent({ kind: "stamps", habitId: "h-daily", set: "row" }, facts(logsFor("h-daily", 4)), t);
    expect(content).toMatchObject({ kind: "stamps", eyebrow: "Paw stamps from Miso", line: "Done 4 times so far" });
    expect(content?.kind === "stamps" && content.stamps).toEqual([
      { key: "kept-1", label: "Once", earned: true, date: "Stamped on 8 Mar 2026" },
      { key: "kept-3", label: "3 times", earned: true, date: "Stamped on 10 Mar 2026" },
      { key: "streak-5", label: "5-day streak", earned: false, date: null },
    ]);
  });

  it.each([
    [1, "1 paw stamp so far", 1],
    [10, "5 paw stamps so far", 5],
  ])("counts the earned stamps of %i days in a row", (days, line, shown) => {
    const content = cardContent({ kind: "stamps", habitId: "h-daily", set: "all" }, facts(logsFor("h-daily", days), null), t);
    expect(content).toMatchObject({ eyebrow: "Paw stamps", line });
    expect(content?.kind === "stamps" && content.stamps.length).toBe(shown);
  });
});

describe("a keepsake's card", () => {
  const catalog = catalogIn("en");
  const found = { days_30: "2026-03-02T09:30:00.000Z" };
  const withKeepsakes = (catName: string | null, claimed: Record<string, string>): CardFacts => ({
    ...facts([], catName),
    keepsakes: { catalog, claimed },
  });

  it("names the keepsake, how it is earned, the piece that came with it and the day it was found", () => {
    expect(cardContent({ kind: "keepsake", id: "days_30" }, withKeepsakes("Miso", found), t)).toEqual({
      kind: "keepsake",
      eyebrow: "Miso found a keepsake",
      name: "Thirty active days",
      line: "Days you tick a habit or finish a focus session.",
      cameWith: "Came with Moss walls",
      date: "Found on 2 Mar 2026",
      caption: "Little habits, kept with my cat. whiskly.example",
    });
  });

  it.each<[string, string, string | null, Record<string, string>, string | null]>([
    ["without the cat's name", "days_30", null, found, "A keepsake"],
    ["for a keepsake not found", "days_7", "Miso", found, null],
    ["for a keepsake the catalogue doesn't have", "moon_walk", "Miso", { moon_walk: "2026-03-02T09:30:00.000Z" }, null],
  ])("%s", (_case, id, catName, claimed, eyebrow) => {
    const content = cardContent({ kind: "keepsake", id }, withKeepsakes(catName, claimed), t);
    expect(content && content.eyebrow).toBe(eyebrow);
  });
});

describe("a keepsake's card in Korean", () => {
  it("gives the cat's name the particle that fits it", () => {
    const content = cardContent({ kind: "keepsake", id: "days_30" }, { ...facts([], "보름"), keepsakes: { catalog: catalogIn("ko"), claimed: { days_30: "2026-03-02T09:30:00.000Z" } } }, translator(TABLES.ko));
    expect(content?.eyebrow).toBe("보름이 기념품을 찾았어요");
  });
});

describe("a week's and a year's card", () => {
  /** The Progress tab's figures from these logs, the keepsakes found at `claimedAt` and the day of meeting. */
  function withProgress(logs: HabitLog[], catName: string | null, metOn: string | null = "2025-03-01", claimedAt: string[] = []): CardFacts {
    const records = buildRecords([DAILY, WEEKLY], logs, []);
    const progress: ProgressFacts = {
      language: "en",
      week: weekSummary(records, TODAY),
      metOn,
      yearOf: (anniversary) => yearSummary(records, anniversary, undefined, claimedAt.map((at) => ({ claimedAt: at }))),
      withDetox: false,
    };
    return { ...facts(logs, catName), progress };
  }

  it.each<[string, HabitLog[], string | null, Record<string, unknown>]>([
    [
      "three days of one habit, in my own words",
      logsFor("h-daily", 3),
      "Miso",
      { eyebrow: "My week with Miso", range: "March 5 – 11", line: "Mostly habits for me this week. Miso counted every one." },
    ],
    ["a first week with nothing yet", [], "Miso", { line: "I just moved in with Miso, who is glad I'm here." }],
    // Every verdict names the cat: a card that doesn't has none.
    ["a week without the cat's name", logsFor("h-daily", 3), null, { eyebrow: "My week", line: null }],
  ])("tells %s", (_, logs, cat, expected) => {
    expect(cardContent({ kind: "week" }, withProgress(logs, cat), t)).toMatchObject({
      kind: "week",
      caption: "Little habits, kept with my cat. whiskly.example",
      ...expected,
    });
  });

  it("gives the week's days active, focus time and habits kept", () => {
    const content = cardContent({ kind: "week" }, withProgress([...logsFor("h-daily", 3), ...logsFor("h-weekly", 1)], "Miso"), t);
    expect(content?.kind === "week" && content.figures).toEqual([
      { label: "Days active", value: "3/7" },
      { label: "Focus", value: "0 min" },
      { label: "Habits kept", value: "4" },
    ]);
  });

  it("tells the year before the anniversary with only the figures that aren't zero, and who was there", () => {
    // Five days kept in February, and one keepsake found in the year and one after it.
    const content = cardContent(
      { kind: "year", on: "2026-03-01" },
      withProgress(logsFor("h-daily", 5, "2026-02-20"), "Miso", "2025-03-01", ["2026-02-10T09:00:00.000Z", "2026-03-05T09:00:00.000Z"]),
      t,
    );
    expect(content).toEqual({
      kind: "year",
      eyebrow: "1 Mar 2026",
      title: "A year with Miso",
      lines: ["5 habits done", "5 days together", "1 keepsake found"],
      closing: "Miso was there for all of it.",
      caption: "Little habits, kept with my cat. whiskly.example",
    });
  });

  it.each<[string, string, string, string | null, Record<string, unknown>]>([
    ["two years on", "2024-03-01", "2026-03-01", "Miso", { title: "Two years with Miso" }],
    ["without the cat's name", "2025-03-01", "2026-03-01", null, { title: "My year of little habits", closing: null }],
    ["for a 29 February meeting, kept on the 28th", "2024-02-29", "2026-02-28", "Miso", { eyebrow: "28 Feb 2026", title: "Two years with Miso" }],
  ])("has a year card %s", (_, metOn, on, cat, expected) => {
    expect(cardContent({ kind: "year", on }, withProgress(logsFor("h-daily", 5, "2026-02-20"), cat, metOn), t)).toMatchObject(expected);
  });

  it.each<[string, string, string | null]>([
    ["a day that is no anniversary", "2026-03-02", "2025-03-01"],
    ["the day of meeting itself", "2025-03-01", "2025-03-01"],
    ["an anniversary still to come", "2027-03-01", "2025-03-01"],
    ["a 29 February where the year has none", "2025-03-01", "2024-02-29"],
    ["an account that has not met its cat", "2026-03-01", null],
  ])("has no year card for %s", (_, on, metOn) => {
    expect(cardContent({ kind: "year", on }, withProgress([], "Miso", metOn), t)).toBeNull();
  });
});
