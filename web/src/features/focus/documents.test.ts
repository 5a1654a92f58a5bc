import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { readDocument } from "../../storage";
import { memoryStore } from "../../storage/testing";
import {
  DEFAULT_FOCUS_MODE,
  DEFAULT_FOCUS_SOUND,
  DEFAULT_REMINDERS,
  focusHistorySchema,
  focusModeSchema,
  focusRunSchema,
  focusSessionSchema,
  focusSoundSchema,
  remindersSchema,
} from "./documents";
import { newRun } from "./run";
import { running } from "./testing";

let warn: MockInstance<typeof console.warn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const T0 = Date.UTC(2025, 2, 3, 9);
const session = running(T0, 25, { id: "f-1" });
const { run } = newRun({ runId: "p-1", sessionId: "f-2", roundMinutes: 25, startedAt: T0 });

function read<T>(key: string, value: unknown, schema: Parameters<typeof readDocument<T>>[2], fallback: T) {
  const store = memoryStore({ [key]: JSON.stringify(value) });
  return { value: readDocument(store, key, schema, fallback), store };
}

describe("the current session and run", () => {
  it("read back what was stored", () => {
    expect(read("focus.current", session, focusSessionSchema.nullable(), null).value).toEqual(session);
    expect(read("focus.run", run, focusRunSchema.nullable(), null).value).toEqual(run);
  });

  it.each<[string, string, unknown]>([
    ["a session without a start", "focus.current", { ...session, startedAt: "soon" }],
    ["a session longer than 120 minutes", "focus.current", { ...session, plannedMinutes: 180 }],
    ["a finished session without its end", "focus.current", { ...session, status: "completed" }],
    ["a running session with an end", "focus.current", { ...session, endedAt: T0 }],
    ["a run past its last round", "focus.run", { ...run, round: 5 }],
    ["a rest without its end", "focus.run", { ...run, phase: "rest", phaseEndsAt: null }],
    ["a run with an off-step round length", "focus.run", { ...run, roundMinutes: 27 }],
  ])("drop %s, parking it as unreadable", (_, key, value) => {
    const schema = key === "focus.run" ? focusRunSchema.nullable() : focusSessionSchema.nullable();
    const { value: read_, store } = read<unknown>(key, value, schema, null);
    expect(read_).toBeNull();
    expect(store.get(`corrupt:${key}`)).toBe(JSON.stringify(value));
  });

  it("let a descriptive field fall back on its own instead of dropping the session", () => {
    const stored = { ...session, intent: "x".repeat(60), rating: "superb", outcome: 3, backgroundMs: -4 };
    expect(read("focus.current", stored, focusSessionSchema.nullable(), null).value).toEqual({ ...session, intent: null, rating: null, outcome: null, backgroundMs: 0 });
  });
});

describe("the history", () => {
  it("drops an unreadable entry and keeps the rest", () => {
    const done = { ...session, status: "completed", endedAt: T0 + 60_000 };
    const value = read("focus.history", [done, { id: 7 }, { ...done, id: "f-2", status: "running", endedAt: null }], focusHistorySchema, []).value;
    expect(value).toEqual([done]);
    expect(warn).toHaveBeenCalledWith("[focus] dropped an unreadable history entry");
  });
});

describe("the preferences", () => {
  it.each([
    [{ pomodoro: true, roundMinutes: 45 }, { pomodoro: true, roundMinutes: 45 }],
    [{ pomodoro: true, roundMinutes: 90 }, { pomodoro: true, roundMinutes: 25 }],
    [{ pomodoro: "yes", roundMinutes: "long" }, DEFAULT_FOCUS_MODE],
    [{}, { pomodoro: false, roundMinutes: 25 }],
  ])("focus.mode %j reads as %j", (stored, expected) => {
    expect(read("focus.mode", stored, focusModeSchema, DEFAULT_FOCUS_MODE).value).toEqual(expected);
  });

  it.each([
    [{}, { soundId: null, volume: 0.7 }],
    [{ soundId: "rain-242889", volume: 0.3 }, { soundId: "rain-242889", volume: 0.3 }],
    [{ soundId: "", volume: 1.5 }, { soundId: null, volume: 0.7 }],
  ])("focus.sound %j reads as %j", (stored, expected) => {
    expect(read("focus.sound", stored, focusSoundSchema, DEFAULT_FOCUS_SOUND).value).toEqual(expected);
  });

  it.each([
    [{}, { sessionEnd: true, hello: false, helloTime: "19:00" }],
    [{ hello: true, helloTime: "07:30" }, { sessionEnd: true, hello: true, helloTime: "07:30" }],
    [{ helloTime: "25:00", sessionEnd: "no" }, { sessionEnd: true, hello: false, helloTime: "19:00" }],
  ])("reminders %j reads as %j", (stored, expected) => {
    expect(read("reminders", stored, remindersSchema, DEFAULT_REMINDERS).value).toEqual(expected);
  });
});
