import { describe, expect, it } from "vitest";
import { buildStampJson } from "./buildStamp.ts";

describe("buildStampJson", () => {
  it.each([
    ["keeps milliseconds with leading zeros", Date.UTC(2026, 10, 28, 16, 36, 13, 12), '{"builtAt":"2026-11-28T16:36:13.012Z"}'],
    ["writes whole seconds with .000", Date.UTC(2027, 0, 1, 0, 0, 0, 0), '{"builtAt":"2027-01-01T00:00:00.000Z"}'],
    ["writes UTC, not the build machine's zone", Date.UTC(2026, 5, 30, 23, 59, 59, 999), '{"builtAt":"2026-06-30T23:59:59.999Z"}'],
  ])("%s", (_, time, expected) => {
    expect(buildStampJson(new Date(time))).toBe(expected);
  });

  it("fails the build on an invalid clock instead of writing a stamp the shell cannot read", () => {
    expect(() => buildStampJson(new Date(Number.NaN))).toThrow(RangeError);
  });
});
