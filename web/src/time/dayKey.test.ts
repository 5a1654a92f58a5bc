import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { addDays, dayKeyOf, diffDays, isDayKey, parseDayKey, weekdayOf } from "./dayKey";

// Day keys read the local clock, so these tests run in real time zones with daylight saving:
// each group sets TZ for the process and checks that the change took hold before relying on it.
// (Node applies a new TZ at once in a child process, vitest's default pool, but not in a worker
// thread.) The app's type set has no Node globals, hence the narrow view of `process`.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

function inTimeZone(zone: string): void {
  const previous = env.TZ;
  beforeAll(() => {
    env.TZ = zone;
    const january = new Date(2024, 0, 15).getTimezoneOffset();
    const july = new Date(2024, 6, 15).getTimezoneOffset();
    if (Intl.DateTimeFormat().resolvedOptions().timeZone !== zone || january === july) {
      throw new Error(`the time zone ${zone} did not take effect in this test process`);
    }
  });
  afterAll(() => {
    if (previous === undefined) delete env.TZ;
    else env.TZ = previous;
  });
}

/** An instant by the local wall clock of the current time zone; month from 1. */
function local(year: number, month: number, day: number, hour: number, minute = 0): number {
  return new Date(year, month - 1, day, hour, minute).getTime();
}

// The days on which the clocks change, and one hour either side of 04:00 on them.
const ZONES = [
  { zone: "Europe/Berlin", changes: ["2024-03-31", "2024-10-27"] },
  { zone: "America/New_York", changes: ["2024-03-10", "2024-11-03"] },
  // Half-hour changes: two noons 23.5 or 24.5 hours apart must still be one day.
  { zone: "Australia/Lord_Howe", changes: ["2024-04-07", "2024-10-06"] },
];

describe.each(ZONES)("in $zone", ({ zone, changes }) => {
  inTimeZone(zone);

  it("puts 03:59 in the day before and 04:00 in the new day", () => {
    expect(dayKeyOf(local(2024, 3, 12, 3, 59))).toBe("2024-03-11");
    expect(dayKeyOf(local(2024, 3, 12, 4, 0))).toBe("2024-03-12");
    expect(dayKeyOf(local(2024, 3, 12, 1, 30))).toBe("2024-03-11");
    expect(dayKeyOf(local(2024, 3, 12, 23, 59))).toBe("2024-03-12");
    expect(dayKeyOf(local(2024, 1, 1, 3, 0))).toBe("2023-12-31");
  });

  it.each(changes)("keeps the boundary at 04:00 local time on %s", (change) => {
    const [year, month, day] = change.split("-").map(Number) as [number, number, number];
    const dayBefore = addDays(change, -1);
    expect(dayKeyOf(local(year, month, day, 3, 59))).toBe(dayBefore);
    expect(dayKeyOf(local(year, month, day, 4, 0))).toBe(change);
    expect(dayKeyOf(local(year, month, day, 4, 59))).toBe(change);
    expect(diffDays(change, dayBefore)).toBe(1);
    expect(diffDays(addDays(change, 1), change)).toBe(1);
  });

  it("walks a whole year one exact day at a time", () => {
    let key = "2024-01-01";
    for (let step = 1; step <= 366; step++) {
      const next = addDays(key, 1);
      expect(diffDays(next, key)).toBe(1);
      expect(weekdayOf(next)).toBe((weekdayOf(key) + 1) % 7);
      expect(dayKeyOf(parseDayKey(next).getTime())).toBe(next);
      key = next;
    }
    expect(key).toBe("2025-01-01");
    expect(diffDays("2025-01-01", "2024-01-01")).toBe(366);
    expect(diffDays("2024-01-01", "2025-01-01")).toBe(-366);
  });
});

describe("day keys", () => {
  it.each([
    ["2024-03-11", 5, "2024-03-16"],
    ["2024-02-28", 1, "2024-02-29"],
    ["2023-02-28", 1, "2023-03-01"],
    ["2024-12-31", 1, "2025-01-01"],
    ["2024-03-01", -1, "2024-02-29"],
    ["2024-03-11", 0, "2024-03-11"],
    ["0099-12-31", 1, "0100-01-01"],
  ])("%s shifted by %i is %s", (key, days, expected) => {
    expect(addDays(key, days)).toBe(expected);
  });

  it.each([
    ["2024-03-10", 0],
    ["2024-03-16", 6],
    ["2000-01-01", 6],
    ["2024-02-29", 4],
  ])("%s falls on weekday %i", (key, weekday) => {
    expect(weekdayOf(key)).toBe(weekday);
  });

  it("checks the pattern only, so 2024-02-30 passes and reads as 1 March 2024", () => {
    expect(isDayKey("2024-02-30")).toBe(true);
    const noon = parseDayKey("2024-02-30");
    expect([noon.getFullYear(), noon.getMonth() + 1, noon.getDate(), noon.getHours()]).toEqual([2024, 3, 1, 12]);
    expect(addDays("2024-02-30", 0)).toBe("2024-03-01");
    expect(diffDays("2024-03-01", "2024-02-30")).toBe(0);
  });

  it.each(["2024-3-11", "24-03-11", "2024-03-11T04:00", " 2024-03-11", "2024/03/11", "2024-13-01", "2024-00-10", "2024-03-00", "2024-03-32", ""])(
    "rejects %j",
    (text) => {
      expect(isDayKey(text)).toBe(false);
      expect(() => parseDayKey(text)).toThrow(new Error(`invalid day key "${text}"`));
    },
  );

  it("names the text it could not read in the message", () => {
    expect(() => addDays("someday", 1)).toThrowError(/^invalid day key "someday"$/);
  });
});
