import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import { CatColorSchema, CatPlaySchema, CatStateSchema, DEFAULT_CAT_PLAY, DEFAULT_CAT_STATE, checkCatName, type CatState } from "./documents";
import { NOTHING_SAID, sessionLineDue, type SessionProgress } from "./lines";
import { greet, moodOf, petted, returned, tickEnergy, type CatDocuments } from "./rules";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
/** 14:00 local time on an ordinary day. */
const NOW = new Date(2026, 5, 10, 14, 0).getTime();

function cat(fields: Partial<CatState> = {}): CatState {
  return { ...DEFAULT_CAT_STATE, ...fields };
}

function docs(catFields: Partial<CatState>, energyTickAt: number): CatDocuments {
  return { cat: cat(catFields), play: { ...DEFAULT_CAT_PLAY, energyTickAt } };
}

describe("mood", () => {
  it.each([
    ["energy 29 is sleepy, before everything else", { energy: 29, lastRoomEditAt: NOW - MINUTE }, "sleepy"],
    ["energy 30 isn't sleepy", { energy: 30, affection: 40 }, "content"],
    ["a room edit 9 minutes ago makes it curious", { energy: 90, affection: 90, lastRoomEditAt: NOW - 9 * MINUTE }, "curious"],
    ["an edit 11 minutes ago no longer does", { energy: 90, affection: 90, lastRoomEditAt: NOW - 11 * MINUTE }, "playful"],
    ["energy 60 isn't enough for playful", { energy: 60, affection: 90 }, "content"],
    ["energy 61 and affection 51 are playful", { energy: 61, affection: 51 }, "playful"],
    ["affection 50 isn't enough for playful", { energy: 90, affection: 50 }, "content"],
    ["affection 29 is lonely", { energy: 50, affection: 29 }, "lonely"],
    ["affection 30 isn't lonely", { energy: 50, affection: 30 }, "content"],
    ["a playful cat is never lonely", { energy: 90, affection: 20 }, "lonely"],
    ["an edit time never set isn't a recent edit", { energy: 50, affection: 40, lastRoomEditAt: 0 }, "content"],
  ] as const)("%s", (_, fields, mood) => {
    expect(moodOf(cat(fields), NOW)).toBe(mood);
  });
});

describe("energy and affection", () => {
  it.each([
    ["10 minutes asleep from 95 stop at 100", docs({ energy: 95 }, NOW - 10 * MINUTE), true, 100],
    ["10 minutes asleep from 40 give +40", docs({ energy: 40 }, NOW - 10 * MINUTE), true, 80],
    ["10 minutes awake cost 10", docs({ energy: 40 }, NOW - 10 * MINUTE), false, 30],
    ["a part-minute moves nothing", docs({ energy: 40 }, NOW - 59_999), false, 40],
    ["awake energy stops at 0", docs({ energy: 3 }, NOW - 10 * MINUTE), false, 0],
    ["a tick time never set moves nothing", docs({ energy: 40 }, 0), false, 40],
    ["a tick time in the future moves nothing", docs({ energy: 40 }, NOW + HOUR), false, 40],
  ] as const)("%s", (_, before, asleep, energy) => {
    const after = tickEnergy(before, NOW, asleep);
    expect(after.cat.energy).toBe(energy);
    expect(after.play.energyTickAt).toBeLessThanOrEqual(NOW);
    expect(NOW - after.play.energyTickAt).toBeLessThan(MINUTE);
  });

  it("keeps the part-minute for the next tick", () => {
    const first = tickEnergy(docs({ energy: 40 }, NOW - 90_000), NOW, false);
    expect(first.cat.energy).toBe(39);
    expect(tickEnergy(first, NOW + 30_000, false).cat.energy).toBe(38);
  });

  it.each([
    ["3 hours away rest the cat by 18", { energy: 50, affection: 60, lastSeenAt: NOW - 3 * HOUR }, 68, 60],
    ["2.9 days away cost 10 affection", { energy: 50, affection: 60, lastSeenAt: NOW - 2.9 * DAY }, 100, 50],
    ["affection never drops below its floor", { energy: 50, affection: 22, lastSeenAt: NOW - 30 * DAY }, 100, 20],
    ["a first start changes nothing", { energy: 80, affection: 60, lastSeenAt: 0 }, 80, 60],
    ["a clock set back changes nothing", { energy: 80, affection: 60, lastSeenAt: NOW + DAY }, 80, 60],
  ] as const)("%s", (_, fields, energy, affection) => {
    const after = returned(docs(fields, fields.lastSeenAt > 0 ? fields.lastSeenAt : 0), NOW);
    expect([after.cat.energy, after.cat.affection]).toEqual([energy, affection]);
    expect(after.cat.lastSeenAt).toBe(NOW);
    expect(after.play.energyTickAt).toBe(NOW);
  });

  it("applies no absence when the tick time is in the future", () => {
    const after = returned(docs({ energy: 50, affection: 60, lastSeenAt: NOW - 2 * DAY }, NOW + HOUR), NOW);
    expect([after.cat.energy, after.cat.affection]).toEqual([50, 60]);
  });

  it("counts ten hours hidden once, as rest, and the tick after the return drains nothing", () => {
    // The page went hidden at 04:00 with its last tick a few seconds before.
    const hiddenAt = NOW - 10 * HOUR;
    const atHide = tickEnergy(docs({ energy: 30 }, hiddenAt - 20_000), hiddenAt, false);
    const back = returned(atHide, NOW);
    expect(back.cat.energy).toBe(90);
    expect(tickEnergy(back, NOW, false).cat.energy).toBe(90);
    expect(tickEnergy(back, NOW + MINUTE, false).cat.energy).toBe(89);
  });

  it("purrs on every third pet of the day: six pets, two lines, and a new day counts afresh", () => {
    let state: CatDocuments = docs({ affection: 60 }, NOW);
    const lines: (string | null)[] = [];
    for (let pet = 0; pet < 6; pet += 1) {
      const result = petted(state, NOW + pet * 1000);
      lines.push(result.line);
      state = result;
    }
    expect(lines).toEqual([null, null, "cat.line.purr", null, null, "cat.line.purr"]);
    expect(state.cat.affection).toBe(72);
    const tomorrow = new Date(2026, 5, 11, 14, 0).getTime();
    expect(petted(state, tomorrow).play.petsToday).toBe(1);
  });

  it("purrs louder when lonely", () => {
    const lonely: CatDocuments = { cat: cat({ energy: 50, affection: 20 }), play: { ...DEFAULT_CAT_PLAY, day: "2026-06-10", petsToday: 2 } };
    expect(petted(lonely, NOW).line).toBe("cat.line.purrLonely");
    expect(en["cat.line.purrLonely"]).toBe("prrrRRR");
  });
});

describe("name", () => {
  it.each([
    ["  Sir   Whiskers ", { ok: true, name: "Sir Whiskers" }],
    ["\t\n ", { ok: false, problem: "empty" }],
    ["Twelve chars", { ok: true, name: "Twelve chars" }],
    ["Thirteen char", { ok: false, problem: "too-long" }],
    ["😺😺😺😺😺😺😺😺😺😺😺😺", { ok: true, name: "😺😺😺😺😺😺😺😺😺😺😺😺" }],
    ["😺😺😺😺😺😺😺😺😺😺😺😺😺", { ok: false, problem: "too-long" }],
  ] as const)("%j", (typed, result) => {
    expect(checkCatName(typed)).toEqual(result);
  });

  it.each([
    ["a stored name is normalised", { name: " Tom  Cat " }, "Tom Cat"],
    ["an invalid name falls back to Mochi", { name: "" }, "Mochi"],
    ["a name that isn't text falls back to Mochi", { name: 7 }, "Mochi"],
  ])("%s", (_, stored, name) => {
    expect(CatStateSchema.parse(stored).name).toBe(name);
  });

  it("reads the other documents field by field, and an unknown coat as the classic one", () => {
    expect(CatPlaySchema.parse({ day: "2026-06-10", petsToday: -3, greetedDay: "soon", energyTickAt: "x" })).toEqual({
      day: "2026-06-10",
      petsToday: 0,
      greetedDay: null,
      energyTickAt: 0,
    });
    expect(CatColorSchema.parse("smoke")).toBe("smoke");
    expect(CatColorSchema.parse("tartan")).toBe("classical");
  });
});

describe("greeting", () => {
  const at = (hour: number, minute: number) => new Date(2026, 5, 10, hour, minute).getTime();
  it.each([
    [at(4, 59), "Late one. I kept the room warm."],
    [at(5, 0), "Morning. Slow starts count."],
    [at(11, 59), "Morning. Slow starts count."],
    [at(12, 0), "Afternoon. Still here."],
    [at(17, 59), "Afternoon. Still here."],
    [at(18, 0), "Evening. One small thing?"],
    [at(21, 59), "Evening. One small thing?"],
    [at(22, 0), "Late one. I kept the room warm."],
  ])("at %s", (now, text) => {
    const { line } = greet(DEFAULT_CAT_PLAY, now, "2026-06-09");
    expect(line && en[line]).toBe(text);
  });

  it.each([
    // Days since 2026-01-01, mod 4; a day before that still lands on a line.
    [new Date(2026, 0, 1, 10).getTime(), "Yesterday didn't happen. Today, then?"],
    [new Date(2026, 0, 2, 10).getTime(), "A day off. I saved your spot."],
    [new Date(2026, 0, 3, 10).getTime(), "You came back. Small steps count."],
    [new Date(2026, 0, 4, 10).getTime(), "No catching up. Just today."],
    [new Date(2025, 11, 31, 10).getTime(), "No catching up. Just today."],
  ])("after two days away at %s", (now, text) => {
    const { line } = greet(DEFAULT_CAT_PLAY, now, "2025-12-01");
    expect(line && en[line]).toBe(text);
  });

  it("greets once per application day, and the next day again", () => {
    const first = greet(DEFAULT_CAT_PLAY, at(9, 0), null);
    expect(first.line).toBe("cat.line.greet.morning");
    expect(greet(first.play, at(20, 0), null).line).toBeNull();
    // 03:00 the next night still belongs to the same application day.
    expect(greet(first.play, new Date(2026, 5, 11, 3, 0).getTime(), null).line).toBeNull();
    expect(greet(first.play, new Date(2026, 5, 11, 9, 0).getTime(), null).line).toBe("cat.line.greet.morning");
  });
});

describe("session lines", () => {
  const progress = (fields: Partial<SessionProgress>): SessionProgress => ({
    sessionId: "s1",
    single: true,
    plannedMs: 25 * MINUTE,
    elapsedMs: 0,
    bonusReached: false,
    ...fields,
  });

  it("says halfway, two-minutes and bonus once each per session, and afresh for the next", () => {
    const asked = [
      progress({ elapsedMs: 12.6 * MINUTE }),
      progress({ elapsedMs: 13 * MINUTE }),
      progress({ elapsedMs: 23 * MINUTE }),
      progress({ elapsedMs: 23.5 * MINUTE, bonusReached: true }),
      progress({ elapsedMs: 24 * MINUTE, bonusReached: true }),
      progress({ sessionId: "s2", elapsedMs: 13 * MINUTE }),
    ];
    let said = NOTHING_SAID;
    const lines = asked.map((at) => {
      const result = sessionLineDue(said, at);
      said = result.said;
      return result.line;
    });
    expect(lines).toEqual([
      "cat.line.halfway",
      null,
      "cat.line.twoMinutes",
      "cat.line.bonus",
      null,
      "cat.line.halfway",
    ]);
  });

  it("has no halfway line in a round of a set, nor outside 50 to 55 percent", () => {
    expect(sessionLineDue(NOTHING_SAID, progress({ single: false, elapsedMs: 12.5 * MINUTE })).line).toBeNull();
    expect(sessionLineDue(NOTHING_SAID, progress({ elapsedMs: 12.4 * MINUTE })).line).toBeNull();
    expect(sessionLineDue(NOTHING_SAID, progress({ elapsedMs: 14 * MINUTE })).line).toBeNull();
  });
});
