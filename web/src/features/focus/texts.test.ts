import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n";
import type { FocusRun } from "./documents";
import { settleFocus } from "./pay";
import { newRun } from "./run";
import type { FinishRecord, SetSummary } from "./summary";
import { estimateText, finishLine, pausedCaption, pomodoroCaption, resultTexts, runCaption, runLine } from "./texts";
import { pauseSession } from "./session";
import { MINUTE, finished, running } from "./testing";

const en = translatorFor("en");
const TODAY = "2025-03-03";
const T0 = Date.UTC(2025, 2, 3, 9);

describe("the pay estimate", () => {
  const some = settleFocus([], finished(TODAY, 8 * MINUTE), TODAY).history;
  const full = settleFocus(some, finished(TODAY, 120 * MINUTE, {}, 12), TODAY).history;

  it.each([
    ["a session", [], 25, null, "Earn about 35 beans"],
    ["a set of four rounds", [], 25, 4, "Earn about 110 beans over 4 rounds"],
    ["a session that crosses the day bonus's 10 minutes", some, 5, null, "Earn about 15 beans"],
    ["a day whose focus beans are used up", full, 25, null, "You've earned today's focus beans. Focus still counts."],
  ] as const)("for %s", (_, history, minutes, rounds, text) => {
    expect(estimateText(history, TODAY, minutes, rounds, en)).toBe(text);
  });

  it("says bean for one", () => {
    const nearlyFull = settleFocus([], finished(TODAY, 109 * MINUTE), TODAY).history;
    expect(estimateText(nearlyFull, TODAY, 5, null, en)).toBe("Earn about 1 bean");
  });
});

describe("captions", () => {
  const { run } = newRun({ runId: "p-1", sessionId: "f-1", roundMinutes: 45, startedAt: T0 });
  it.each<[string, Partial<FocusRun>, string, string | null]>([
    ["a round", { round: 2 }, "Round 2 of 4", null],
    ["the last round", { round: 4 }, "Last round", null],
    ["a round marked as last", { round: 2, finishAfterRound: true }, "Last round", null],
    ["a rest", { round: 1, phase: "rest", phaseEndsAt: T0 }, "Rest · round 2 next", "Stretch with me."],
    ["the next rest", { round: 2, phase: "rest", phaseEndsAt: T0 }, "Rest · round 3 next", "Good round. Rest your eyes."],
    ["a shared rest", { round: 1, phase: "rest", phaseEndsAt: T0, shared: true }, "Resting together · round 2 next", "Stretch with me."],
    ["the ready wait", { phase: "ready", phaseEndsAt: T0 }, "Rest's over. Ready when you are.", "Back to the desk?"],
  ])("for %s", (_, fields, caption, line) => {
    expect(runCaption({ ...run, ...fields }, en)).toBe(caption);
    expect(runLine({ ...run, ...fields }, en)).toBe(line);
  });

  it("counts down a pause to its end", () => {
    const paused = pauseSession(running(T0), T0 + 5 * MINUTE);
    expect(pausedCaption(paused, T0 + 5 * MINUTE + 18_500, en)).toBe("Paused · saves and ends in 9:42");
    expect(pomodoroCaption(45, en)).toBe("4 rounds · 10 min rests");
  });
});

describe("the result's title", () => {
  const session = finished(TODAY, 25 * MINUTE, { status: "completed" });
  const record = (fields: Partial<FinishRecord>): FinishRecord => ({
    session,
    counted: true,
    reward: { coins: 35, bonus: 10, capped: false },
    away: false,
    set: null,
    habitTicked: null,
    ...fields,
  });
  const set = (fields: Partial<SetSummary>): SetSummary => ({
    rounds: 4, of: 4, roundsSat: 4, roundsCompleted: 4, minutes: 100, coins: 110, bonus: 10, capped: false, reason: "all", ...fields,
  });

  it.each([
    ["a session that ran its course", record({}), "25 min. Nicely done.", null],
    ["a session left early", record({ session: finished(TODAY, 12 * MINUTE, { status: "cancelled" }) }), "12 min. Still counts.", null],
    ["a session under a minute", record({ counted: false }), "Under a minute doesn't count yet.", null],
    ["a long pause", record({ session: { ...session, pausedOut: true } }), "Saved after a long pause", null],
    ["an end in the background", record({ away: true }), "Finished while you were away", null],
    ["a set sat through", record({ set: set({}) }), "Four rounds. Nicely done.", "100 minutes. Time for a longer rest."],
    ["a set of one round", record({ set: set({ reason: "left_in_rest", roundsSat: 1 }) }), "One round. Still counts.", null],
    ["a set of three rounds", record({ set: set({ reason: "finished_early", roundsSat: 3 }) }), "3 rounds. Still counts.", null],
  ])("for %s", (_, finish, title, subline) => {
    expect(resultTexts(finish, en)).toEqual({ title, subline });
  });

  it("lets the cat speak the session-end or set-done line only for an end that came by itself", () => {
    expect(finishLine(record({ set: set({}) }), "Miso", en)).toBe("Four rounds, done. Miso is purring.");
    expect(finishLine(record({}), "Miso", en)).toMatch(/25.*Miso|Miso.*25/);
    expect(finishLine(record({ session: finished(TODAY, 12 * MINUTE, { status: "cancelled" }) }), "Miso", en)).toBeNull();
    expect(finishLine(record({ session: { ...session, pausedOut: true } }), "Miso", en)).toBeNull();
    expect(finishLine(record({ set: set({ reason: "left_in_rest" }) }), "Miso", en)).toBeNull();
  });
});
