import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n";
import { LANGUAGES } from "../../i18n/languages";
import { bestWeekdayText, focusWeekLabel, monthDoneText, spokenTime, timeText, togetherSince, weekRange } from "./texts";

const en = translatorFor("en");

describe("times", () => {
  it.each([
    [0, "0 min", "0 minutes"],
    [59, "59 min", "59 minutes"],
    [60, "1 h", "1 hour"],
    [61, "1 h 1 min", "1 hour 1 minute"],
    [125, "2 h 5 min", "2 hours 5 minutes"],
  ])("%i minutes read %s and are spoken as %s", (minutes, written, spoken) => {
    expect(timeText(minutes, en)).toBe(written);
    expect(spokenTime(minutes, "en")).toBe(spoken);
  });

  it("speaks units in the language's own words", () => {
    expect(spokenTime(125, "de")).toBe("2 Stunden, 5 Minuten");
    expect(timeText(125, translatorFor("de"))).toBe("2 Std. 5 Min.");
  });
});

describe("the week's range", () => {
  it.each([
    ["en", "2025-03-03", "2025-03-09", "March 3 – 9"],
    ["en", "2025-02-27", "2025-03-05", "February 27 – March 5"],
    ["en", "2024-12-29", "2025-01-04", "December 29 – January 4"],
    ["de", "2025-03-03", "2025-03-09", "3.–9. März"],
    ["de", "2025-02-27", "2025-03-05", "27. Februar – 5. März"],
    ["de", "2024-12-29", "2025-01-04", "29. Dezember – 4. Januar"],
    ["pl", "2025-03-03", "2025-03-09", "3–9 marca"],
  ] as const)("in %s, %s to %s reads %s", (language, first, last, text) => {
    expect(weekRange(first, last, language, translatorFor(language))).toBe(text);
  });
});

describe("counted and named texts", () => {
  it.each([
    ["en", 1, "1 day done"],
    ["en", 12, "12 days done"],
    ["pl", 1, "1 dzień zrobiony"],
    ["pl", 3, "3 dni zrobione"],
    ["pl", 5, "5 dni zrobionych"],
    ["pl", 22, "22 dni zrobione"],
  ] as const)("a month with %s %i reads %s", (language, n, text) => {
    expect(monthDoneText(n, language, translatorFor(language))).toBe(text);
  });

  it("labels the focus weeks", () => {
    expect([0, 1, 3].map((weeksAgo) => focusWeekLabel(weeksAgo, en))).toEqual(["This week", "1w ago", "3w ago"]);
  });

  it("says the meeting day, or today", () => {
    expect(togetherSince(null, "2025-03-12", "en", en)).toBe("Together since today");
    expect(togetherSince("2025-03-12", "2025-03-12", "en", en)).toBe("Together since today");
    expect(togetherSince("2024-02-29", "2025-03-12", "en", en)).toBe("Together since 29 February 2024");
  });

  it("has a sentence of its own for every weekday in every language", () => {
    for (const language of LANGUAGES) {
      const t = translatorFor(language);
      const sentences = [0, 1, 2, 3, 4, 5, 6].map((weekday) => bestWeekdayText(weekday, t));
      expect(new Set(sentences).size, language).toBe(7);
    }
    expect(bestWeekdayText(2, en)).toBe("You do this most on Tuesdays.");
  });
});
