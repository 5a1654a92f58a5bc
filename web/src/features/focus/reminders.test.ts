import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n";
import type { DayKey } from "../../time";
import { DEFAULT_REMINDERS, type FocusRun, type FocusSession } from "./documents";
import { reminderPlan, type ReminderHabit, type ReminderInputs } from "./reminders";
import { newRun } from "./run";
import { pauseSession } from "./session";
import { MINUTE, at, finished, running } from "./testing";

const TODAY = "2025-03-03";
const NOW = at(TODAY, 10);

function inputs(overrides: Partial<ReminderInputs> = {}): ReminderInputs {
  return {
    now: NOW,
    firstRunComplete: true,
    permitted: true,
    prefs: { ...DEFAULT_REMINDERS, hello: true },
    session: null,
    run: null,
    history: [],
    habits: [],
    dueAndOpen: () => true,
    activeToday: false,
    cat: "Miso",
    t: translatorFor("en"),
    ...overrides,
  };
}

const nudge = (id: string, reminderTime: string | null, icon = "heart"): ReminderHabit => ({ id, name: `Habit ${id}`, icon, reminderTime });
const plan = (overrides: Partial<ReminderInputs>) => reminderPlan(inputs(overrides)).map(({ id, fireAt }) => [id, fireAt]);
const ids = (overrides: Partial<ReminderInputs>) => reminderPlan(inputs(overrides)).map(({ id }) => id);

describe("the reminder plan", () => {
  it("orders a session's end, the habit nudges and the hellos of three days by time; a time before 04:00 falls on the next date", () => {
    const session = running(at(TODAY, 9, 50), 25, { id: "f-1" });
    expect(plan({ session, habits: [nudge("h-walk", "08:00"), nudge("h-late", "01:30")] })).toEqual([
      ["cc:session:f-1", at(TODAY, 10, 15)],
      ["cc:hello:2025-03-03", at(TODAY, 19)],
      ["cc:habit:2025-03-03:0130", at("2025-03-04", 1, 30)],
      ["cc:habit:2025-03-04:0800", at("2025-03-04", 8)],
      ["cc:hello:2025-03-04", at("2025-03-04", 19)],
      ["cc:habit:2025-03-04:0130", at("2025-03-05", 1, 30)],
      ["cc:habit:2025-03-05:0800", at("2025-03-05", 8)],
      ["cc:hello:2025-03-05", at("2025-03-05", 19)],
      ["cc:habit:2025-03-05:0130", at("2025-03-06", 1, 30)],
    ]);
  });

  it("plans nothing before first run is complete, or where the app may not notify", () => {
    const habits = [nudge("h-walk", "20:00")];
    expect(reminderPlan(inputs({ habits, firstRunComplete: false }))).toEqual([]);
    expect(reminderPlan(inputs({ habits, permitted: false }))).toEqual([]);
  });

  it("nudges once per time for the habits due and open, naming them together and opening the first", () => {
    const habits = [nudge("h-a", "20:00", "book"), nudge("h-b", "20:00"), nudge("h-done", "20:00"), nudge("h-c", null)];
    const [first] = reminderPlan(inputs({ habits, prefs: DEFAULT_REMINDERS, dueAndOpen: (id) => id !== "h-done" }));
    expect(first).toEqual({
      id: "cc:habit:2025-03-03:2000",
      kind: "habit",
      fireAt: at(TODAY, 20),
      text: "Time for Habit h-a and Habit h-b. Miso is nearby.",
      route: "/?highlight=h-a",
      channel: "reminders",
    });
  });

  const resting: FocusRun = { ...newRun({ runId: "p-1", sessionId: "f-r", roundMinutes: 25, startedAt: at(TODAY, 9) }).run, phase: "rest", phaseEndsAt: at(TODAY, 10, 30) };
  const days = (list: readonly string[]) => list.filter((id) => id.startsWith("cc:hello:")).map((id) => id.slice(-10));

  it.each<[string, Partial<ReminderInputs>, DayKey[]]>([
    ["every day when nothing stands in the way", {}, ["2025-03-03", "2025-03-04", "2025-03-05"]],
    ["not today after the user was active today", { activeToday: true }, ["2025-03-04", "2025-03-05"]],
    ["not today when the time has passed", { now: at(TODAY, 19, 30) }, ["2025-03-04", "2025-03-05"]],
    ["not today when a session runs past the hello", { now: at(TODAY, 18, 50), session: running(at(TODAY, 18, 50), 25) }, ["2025-03-04", "2025-03-05"]],
    ["today when the session ends before it", { now: at(TODAY, 18, 20), session: running(at(TODAY, 18, 20), 25) }, ["2025-03-03", "2025-03-04", "2025-03-05"]],
    ["not today while a set rests without a session", { run: resting }, ["2025-03-04", "2025-03-05"]],
    ["not on days with three habit nudges", { habits: [nudge("a", "07:00"), nudge("b", "08:00"), nudge("c", "09:00")], dueAndOpen: (_, day) => day === "2025-03-04" }, ["2025-03-03", "2025-03-05"]],
    ["not within an hour of a habit nudge", { habits: [nudge("a", "18:00")] }, []],
    ["beside a nudge more than an hour away", { habits: [nudge("a", "17:59")] }, ["2025-03-03", "2025-03-04", "2025-03-05"]],
  ])("says hello %s", (_, overrides, expected) => {
    expect(days(ids(overrides))).toEqual(expected);
  });

  it("says what a set's round will end with, and the rest that follows", () => {
    const { run, session } = newRun({ runId: "p-1", sessionId: "f-1", roundMinutes: 25, startedAt: at(TODAY, 9, 50) });
    const onFocus = (fields: Partial<FocusRun>, sessionFields: Partial<FocusSession> = {}) =>
      reminderPlan(inputs({ prefs: DEFAULT_REMINDERS, run: { ...run, ...fields }, session: { ...session, ...sessionFields, run: { id: "p-1", round: fields.round ?? 1, of: 4 } }, history }))
        .map(({ kind, fireAt, text }) => [kind, fireAt, text]);
    const history = [finished(TODAY, 25 * MINUTE, { run: { id: "p-1", round: 1, of: 4 } }, 8)];

    expect(onFocus({})).toEqual([
      ["round-end", at(TODAY, 10, 15), expect.stringContaining("Round 1")],
      ["rest-end", at(TODAY, 10, 20), expect.stringContaining("round 2")],
    ]);
    expect(onFocus({ round: 4 })).toEqual([["set-done", at(TODAY, 10, 15), "Four rounds, done. Miso is purring."]]);
    expect(onFocus({ round: 2, finishAfterRound: true })).toEqual([["session-end", at(TODAY, 10, 15), expect.stringContaining("50")]]);
    expect(reminderPlan(inputs({ prefs: DEFAULT_REMINDERS, run: resting })).map(({ kind, fireAt }) => [kind, fireAt])).toEqual([["rest-end", at(TODAY, 10, 30)]]);
  });

  it("warns a minute before a pause runs out instead of at the end, and says nothing of sessions when that is off", () => {
    const paused = pauseSession(running(at(TODAY, 9, 50), 25, { id: "f-1" }), at(TODAY, 9, 55));
    expect(reminderPlan(inputs({ prefs: DEFAULT_REMINDERS, session: paused }))).toEqual([
      {
        id: "cc:pause:f-1",
        kind: "pause-ending",
        fireAt: at(TODAY, 10, 4),
        text: "Your session saves and ends in 1 minute. Miso is keeping your seat warm.",
        route: "/focus",
        channel: "focus",
      },
    ]);
    expect(reminderPlan(inputs({ prefs: { ...DEFAULT_REMINDERS, sessionEnd: false }, session: paused }))).toEqual([]);
  });
});
