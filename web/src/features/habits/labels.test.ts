import { describe, expect, it } from "vitest";
import { LANGUAGES, LOCALES, translatorFor } from "../../i18n";
import { habitColourHex, normalizeCustomColour } from "./colours";
import type { HabitSchedule } from "./documents";
import { activeLimitMessage, scheduleSentence, scheduleShortLabel, weekdayName } from "./labels";

const en = translatorFor("en");
const weekdays = (...days: number[]): HabitSchedule => ({ type: "weekdays", days });

describe("schedule labels", () => {
  it.each<[HabitSchedule, string, string]>([
    [{ type: "daily" }, "Every day", "Every day"],
    [weekdays(0, 1, 2, 3, 4, 5, 6), "Every day", "Every day"],
    [weekdays(5, 4, 3, 2, 1), "Weekdays", "Every weekday"],
    [weekdays(6, 0), "Weekends", "Every Saturday and Sunday"],
    [weekdays(3), "Wed", "Every Wednesday"],
    [weekdays(0, 1, 3, 5), "Sun Mon Wed Fri", "Every Mon, Wed, Fri and Sun"],
    [weekdays(2, 4), "Tue Thu", "Every Tue and Thu"],
    [{ type: "weekly", times: 1 }, "Once a week", "Once a week"],
    [{ type: "weekly", times: 3 }, "3 days a week", "3 days a week"],
  ])("%j reads %s, or %s", (schedule, short, sentence) => {
    expect(scheduleShortLabel(schedule, en, "en-GB")).toBe(short);
    expect(scheduleSentence(schedule, en, "en-GB")).toBe(sentence);
  });

  it("names weekdays in every language's own words", () => {
    const mondays = new Set(LANGUAGES.map((code) => weekdayName(1, "long", LOCALES[code])));
    expect(mondays.size).toBeGreaterThan(14);
    expect([weekdayName(1, "long", "de-DE"), weekdayName(0, "short", "en-GB")]).toEqual(["Montag", "Sun"]);
  });

  it("fills every language's sentence without a placeholder left over", () => {
    for (const code of LANGUAGES) {
      const text = scheduleSentence(weekdays(1, 3), translatorFor(code), LOCALES[code]);
      expect(text, code).not.toMatch(/[{}]/);
    }
  });

  it("says the active limit", () => {
    expect(activeLimitMessage(8, en)).toBe("8 of 8 active. Archive one first.");
  });
});

describe("custom colours", () => {
  it.each<[string, string | null]>([
    ["abc", "#AABBCC"],
    ["#a1b2c3", "#A1B2C3"],
    ["  #FfF ", "#FFFFFF"],
    ["#12345G", null],
    ["1234", null],
    ["##abcdef", null],
    ["", null],
  ])("%j gives %s", (text, colour) => {
    expect(normalizeCustomColour(text)).toBe(colour);
  });

  it("paints a role in the theme's colour and a custom colour as it is", () => {
    expect([habitColourHex("habitBlue", "sage-morning"), habitColourHex("habitBlue", "midnight-loft"), habitColourHex("#AABBCC", "midnight-loft")]).toEqual([
      "#47698A",
      "#8FB6D6",
      "#AABBCC",
    ]);
  });
});
