import { describe, expect, it } from "vitest";
import {
  cancelSession,
  clampStart,
  clockText,
  completeSession,
  elapsed,
  freeMinutes,
  pauseSession,
  pickerMinutes,
  plannedEnd,
  reconcileSession,
  remaining,
  resumeSession,
  rewardable,
} from "./session";
import { MINUTE, SECOND, running } from "./testing";

const T0 = Date.UTC(2025, 2, 3, 9, 0, 0);

describe("the clock text", () => {
  it.each([
    [25 * MINUTE, "25:00"],
    [24 * MINUTE + 7 * SECOND, "24:07"],
    // Rounded up: with 24:06.2 left the clock still reads 24:07, and 0:00 only at the end.
    [24 * MINUTE + 6 * SECOND + 200, "24:07"],
    [999, "0:01"],
    [0, "0:00"],
    [-5 * SECOND, "0:00"],
    [120 * MINUTE, "120:00"],
  ])("%i ms left reads %s", (ms, text) => {
    expect(clockText(ms)).toBe(text);
  });
});

describe("pausing", () => {
  it("moves the planned end by exactly the pause: paused at minute 10 of 25, resumed 3 minutes later", () => {
    const start = running(T0, 25);
    const paused = pauseSession(start, T0 + 10 * MINUTE);
    // While paused the clock stands still and the end it had is shown; the pause so far pushes it out.
    expect(remaining(paused, T0 + 12 * MINUTE)).toBe(15 * MINUTE);
    expect(plannedEnd(paused)).toBe(T0 + 25 * MINUTE);
    expect(plannedEnd(paused, T0 + 12 * MINUTE)).toBe(T0 + 27 * MINUTE);

    const resumed = resumeSession(paused, T0 + 13 * MINUTE);
    expect(plannedEnd(resumed)).toBe(T0 + 28 * MINUTE);
    expect(remaining(resumed, T0 + 13 * MINUTE)).toBe(15 * MINUTE);
    expect(reconcileSession(resumed, T0 + 28 * MINUTE - 1).status).toBe("running");
    expect(reconcileSession(resumed, T0 + 28 * MINUTE)).toMatchObject({ status: "completed", endedAt: T0 + 28 * MINUTE });
  });

  it("saves and ends a session whose pause reaches 10 minutes, at the pause's end", () => {
    const paused = pauseSession(running(T0, 25), T0 + 10 * MINUTE);
    expect(reconcileSession(paused, T0 + 20 * MINUTE - 1).status).toBe("running");
    const ended = reconcileSession(paused, T0 + 3 * 60 * MINUTE);
    expect(ended).toMatchObject({ status: "completed", endedAt: T0 + 20 * MINUTE, pausedOut: true, pausedAt: null, pausedMs: 10 * MINUTE });
    expect(elapsed(ended, ended.endedAt!)).toBe(10 * MINUTE);
  });

  it("doesn't let a pause begun after the planned end hold the session open", () => {
    const late = pauseSession(running(T0, 25), T0 + 40 * MINUTE);
    expect(reconcileSession(late, T0 + 41 * MINUTE)).toMatchObject({ status: "completed", endedAt: T0 + 25 * MINUTE, pausedOut: false });
  });

  it("ignores a second pause and a resume without one", () => {
    const paused = pauseSession(running(T0), T0 + MINUTE);
    expect(pauseSession(paused, T0 + 2 * MINUTE)).toBe(paused);
    const plain = running(T0);
    expect(resumeSession(plain, T0 + MINUTE)).toBe(plain);
  });
});

describe("ending", () => {
  it.each([
    ["finishing early ends it at that moment", completeSession, 12 * MINUTE, "completed", T0 + 12 * MINUTE, 12 * MINUTE],
    ["finishing after the planned end keeps the planned end", completeSession, 40 * MINUTE, "completed", T0 + 25 * MINUTE, 25 * MINUTE],
    ["leaving early ends it as cancelled", cancelSession, 7 * MINUTE, "cancelled", T0 + 7 * MINUTE, 7 * MINUTE],
    ["leaving after it ended by itself keeps it completed", cancelSession, 30 * MINUTE, "completed", T0 + 25 * MINUTE, 25 * MINUTE],
  ] as const)("%s", (_, end, after, status, endedAt, focused) => {
    const ended = end(running(T0, 25), T0 + after);
    expect(ended).toMatchObject({ status, endedAt });
    expect(elapsed(ended, T0 + 99 * MINUTE)).toBe(focused);
  });

  it("closes a pause under way when the session is finished or left, so the pause doesn't count as focus", () => {
    const paused = pauseSession(running(T0, 25), T0 + 5 * MINUTE);
    expect(elapsed(completeSession(paused, T0 + 8 * MINUTE), T0 + 8 * MINUTE)).toBe(5 * MINUTE);
    expect(elapsed(cancelSession(paused, T0 + 8 * MINUTE), T0 + 8 * MINUTE)).toBe(5 * MINUTE);
  });

  it.each([
    [59 * SECOND, false],
    [60 * SECOND, true],
  ])("counts a session of %i ms: %s", (ms, counts) => {
    expect(rewardable(completeSession(running(T0, 25), T0 + ms))).toBe(counts);
    expect(rewardable(running(T0, 25))).toBe(false);
  });
});

describe("lengths and starts", () => {
  it.each([
    [25, 25],
    [27, 25],
    [28, 30],
    [1, 5],
    [500, 120],
    [Number.NaN, 25],
    ["30", 25],
  ])("the picker reads %j as %i", (input, minutes) => {
    expect(pickerMinutes(input)).toBe(minutes);
  });

  it.each([
    ["37", 37],
    ["37.4", 37],
    [37.6, 38],
    ["2", 5],
    ["-10", 5],
    ["999", 120],
    ["abc", 25],
    ["", 25],
    [null, 25],
  ])("a link's length %j gives %i minutes", (input, minutes) => {
    expect(freeMinutes(input)).toBe(minutes);
  });

  const now = T0 + 60 * MINUTE;
  it.each([
    ["no start time", undefined, now],
    ["a start 10 minutes ago", now - 10 * MINUTE, now - 10 * MINUTE],
    ["a start before the session's own length", now - 100 * MINUTE, now - 25 * MINUTE],
    ["a start in the future", now + 5 * MINUTE, now],
    ["a start that isn't a number", Number.NaN, now],
  ])("%s starts at the clamped time", (_, startedAt, expected) => {
    expect(clampStart(startedAt, 25, now)).toBe(expected);
  });
});
