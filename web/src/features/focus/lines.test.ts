import { describe, expect, it } from "vitest";
import { en, type TextKey } from "../../i18n/en";
import { LANGUAGES, translatorFor } from "../../i18n";
import { TABLES } from "../../i18n/tables";
import { ALL_LINE_KEYS, BANNED_WORDS, LINE_MAX_CHARS, djb2, habitLine, helloLine, rotationIndex, sessionEndLine, setDoneLine } from "./lines";

const english = translatorFor("en");

describe("line rotation", () => {
  it.each([
    ["2026-01-01", 0, 4, 0],
    ["2026-01-02", 0, 4, 1],
    ["2026-01-05", 0, 4, 0],
    ["2026-01-03", 5, 4, 3],
    // Days before the rotation's first day count back, and still land within the row.
    ["2025-12-31", 0, 4, 3],
    ["2025-12-25", 0, 7, 0],
    ["2025-03-03", 2, 7, 6],
    ["2026-03-01", 29_000_003, 4, 2],
  ])("on %s with seed %i, a row of %i gives line %i", (day, seed, count, index) => {
    expect(rotationIndex(day, seed, count)).toBe(index);
  });

  it("hashes with djb2 in its XOR form as an unsigned 32-bit number", () => {
    expect(djb2("a")).toBe(177_604);
    expect(djb2("h-m7x2k9q0-3")).toBe(1_371_051_741);
    expect(djb2("")).toBe(5381);
  });

  it("seeds a session's line by its start minute and fills its placeholders", () => {
    // 2026-01-01 10:00 local is minute m; one minute later the next line of the row speaks.
    const start = new Date(2026, 0, 1, 10, 0).getTime();
    const minute = Math.floor(start / 60_000);
    const first = sessionEndLine({ day: "2026-01-01", cat: "Miso", startedAt: start, minutes: 25, t: english });
    const next = sessionEndLine({ day: "2026-01-01", cat: "Miso", startedAt: start + 60_000, minutes: 25, t: english });
    const row = ["sessionEnd.1", "sessionEnd.2", "sessionEnd.3", "sessionEnd.4"].map((suffix) => en[`reminders.line.${suffix}` as TextKey]);
    expect(first).toBe(row[minute % 4]!.replace("{min}", "25").replace("{cat}", "Miso"));
    expect(next).toBe(row[(minute + 1) % 4]!.replace("{min}", "25").replace("{cat}", "Miso"));
    expect(helloLine({ day: "2026-01-03", cat: "Miso", t: english })).toBe("Miso saved you a seat on the rug.");
    expect(setDoneLine({ day: "2026-01-03", cat: "Miso", rounds: 4, t: english })).toBe("Four rounds, done. Miso is purring.");
  });
});

describe("habit lines", () => {
  const book = { id: "a", name: "Read 10 pages", icon: "book" };

  it("says the icon's own lines before the general ones", () => {
    // djb2("a") = 177604, and 2026-01-01 adds 0: of the 2 book lines and 4 general ones, index 177604 mod 6 = 4.
    const seen = Array.from({ length: 6 }, (_, offset) =>
      habitLine({ day: `2026-01-0${1 + offset}`, cat: "Miso", habits: [book], t: english }),
    );
    expect(seen).toEqual([
      "Next up: Read 10 pages. Miso is right here.",
      "Miso looked your way. Read 10 pages?",
      "Miso is waiting by your book.",
      "Miso is curled up on your book. Read 10 pages?",
      "Time for Read 10 pages. Miso will keep you company.",
      "Read 10 pages, whenever you're ready. Miso is nearby.",
    ]);
  });

  it("names two habits, or two and how many more, and cuts the second name to keep within 100 characters", () => {
    const walk = { id: "b", name: "Walk", icon: "walk" };
    const other = { id: "d", name: "Stretch", icon: "stretch" };
    expect(habitLine({ day: "2026-01-01", cat: "Miso", habits: [book, walk], t: english })).toBe("Time for Read 10 pages and Walk. Miso is nearby.");
    expect(habitLine({ day: "2026-01-01", cat: "Miso", habits: [book, walk, other], t: english })).toBe("Time for Read 10 pages, Walk and 1 more. Miso is nearby.");

    // Names and a cat's name at their longest make German's many-form 104 characters long.
    const cello = { id: "e", name: "Practise the cello scale", icon: "music" };
    const window = { id: "f", name: "Meditate with the window", icon: "meditate" };
    const line = habitLine({ day: "2026-01-01", cat: "Butterscotch", habits: [cello, window, other, walk], t: translatorFor("de") });
    expect(line).toBe("Zeit für Practise the cello scale, Meditate with the w… und 2 weitere. Butterscotch ist in der Nähe.");
    expect(Array.from(line)).toHaveLength(100);
  });
});

describe("every language's lines", () => {
  const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
  const banned = BANNED_WORDS.map((word) => new RegExp(`(?<![\\p{L}\\p{N}'’])${word.replace("'", "['’]")}(?![\\p{L}\\p{N}'’])`, "iu"));

  it.each(LANGUAGES)("%s: the English placeholders, no banned word, at most 80 characters", (code) => {
    for (const key of ALL_LINE_KEYS) {
      const line = TABLES[code][key];
      expect(placeholders(line), key).toEqual(placeholders(en[key]));
      expect(Array.from(line).length, `${key}: ${line}`).toBeLessThanOrEqual(LINE_MAX_CHARS);
      for (const word of banned) expect(line, key).not.toMatch(word);
    }
  });
});
