import { describe, expect, it } from "vitest";
import type { FocusRun, FocusSession } from "./documents";
import { newRun, nextRound, reconcileRun, restMinutesFor, setMinutes, withFinishAfterRound, type RunChange } from "./run";
import { pauseSession } from "./session";
import { MINUTE, SECOND } from "./testing";

const T0 = Date.UTC(2025, 2, 3, 9, 0, 0);
let ids = 0;
const makeId = () => `f-next-${++ids}`;

function set(roundMinutes = 25, fields: Partial<FocusRun> = {}): { run: FocusRun; session: FocusSession } {
  const started = newRun({ runId: "p-1", sessionId: "f-1", roundMinutes, startedAt: T0 });
  return { run: { ...started.run, ...fields }, session: started.session };
}

const kinds = (changes: readonly RunChange[]) =>
  changes.map((change) => (change.type === "ended" ? `ended:${change.reason}` : change.type));

describe("a set's shape", () => {
  it.each([
    [45, 10],
    [40, 10],
    [35, 5],
    [25, 5],
  ])("%i-minute rounds get %i-minute rests", (round, rest) => {
    expect(restMinutesFor(round)).toBe(rest);
    expect(set(round).run.restMinutes).toBe(rest);
  });

  it("rounds a round length to a step of 5 within 15..60, and plans 4 × 25 + 3 × 5 = 115 minutes by default", () => {
    expect([set(23).run.roundMinutes, set(5).run.roundMinutes, set(90).run.roundMinutes]).toEqual([25, 15, 60]);
    expect(setMinutes(set(25).run)).toBe(115);
  });
});

describe("reconciling a run", () => {
  it("rests after a round, then waits for the user to start the next one", () => {
    const { run, session } = set(25);
    const atRest = reconcileRun(run, session, T0 + 26 * MINUTE, makeId);
    expect(kinds(atRest.changes)).toEqual(["round-done"]);
    expect(atRest.run).toMatchObject({ phase: "rest", phaseEndsAt: T0 + 30 * MINUTE, round: 1 });
    expect(atRest.session).toBeNull();

    const ready = reconcileRun(atRest.run!, null, T0 + 31 * MINUTE, makeId);
    expect(kinds(ready.changes)).toEqual(["rest-done"]);
    expect(ready.run).toMatchObject({ phase: "ready", phaseEndsAt: T0 + 40 * MINUTE });
  });

  it("ends a solo run whose rest ran out during an hour of sleep as timed out, after the ready wait", () => {
    const { run, session } = set(25);
    const woke = reconcileRun(run, session, T0 + 25 * MINUTE + 60 * MINUTE, makeId);
    expect(kinds(woke.changes)).toEqual(["round-done", "rest-done", "ended:timed_out"]);
    expect(woke.changes[0]).toMatchObject({ session: { status: "completed", endedAt: T0 + 25 * MINUTE } });
    expect(woke.changes.at(-1)).toMatchObject({ graceful: true });
    expect(woke.run).toBeNull();
  });

  it.each([
    ["the last round ends by the clock", { round: 4 }, (s: FocusSession) => s, 30, "all", true],
    ["a round marked as the last ends the set early", { finishAfterRound: true }, (s: FocusSession) => s, 30, "finished_early", true],
    ["a pause that runs out ends the set", {}, (s: FocusSession) => pauseSession(s, T0 + 5 * MINUTE), 16, "paused_out", false],
    ["a round without its session was left", {}, () => null, 1, "left_in_round", false],
  ] as const)("%s", (_, fields, sessionOf, minutesLater, reason, graceful) => {
    const { run, session } = set(25, fields);
    const rounded = { ...session, run: { id: run.id, round: run.round, of: run.rounds } };
    const result = reconcileRun(run, sessionOf(rounded), T0 + minutesLater * MINUTE, makeId);
    expect(result.changes.at(-1)).toEqual({ type: "ended", reason, graceful });
    expect(result.run).toBeNull();
  });

  it("starts a shared run's next round at the rest's end, counting a late catch-up as time away", () => {
    const restEnd = T0 + 30 * MINUTE;
    const resting: FocusRun = { ...set(25, { shared: true, role: "guest" }).run, phase: "rest", phaseEndsAt: restEnd };
    const cases = [
      [3 * SECOND, 0],
      [2 * MINUTE, 2 * MINUTE],
    ] as const;
    for (const [late, away] of cases) {
      const result = reconcileRun(resting, null, restEnd + late, makeId);
      expect(kinds(result.changes)).toEqual(["rest-done", "round-started"]);
      expect(result.run).toMatchObject({ phase: "focus", round: 2, phaseEndsAt: null });
      expect(result.session).toMatchObject({ startedAt: restEnd, backgroundMs: away, run: { id: "p-1", round: 2 } });
    }
  });

  it("plays a shared run through every round it slept through, the missed rounds counting as away", () => {
    const { run, session } = set(25, { shared: true });
    const result = reconcileRun(run, session, T0 + 200 * MINUTE, makeId);
    expect(kinds(result.changes)).toEqual([
      "round-done", "rest-done", "round-started",
      "round-done", "rest-done", "round-started",
      "round-done", "rest-done", "round-started",
      "round-done", "ended:all",
    ]);
    const rounds = result.changes.flatMap((change) => (change.type === "round-done" ? [change.session] : []));
    expect(rounds.map((round) => round.backgroundMs)).toEqual([0, 25 * MINUTE, 25 * MINUTE, 25 * MINUTE]);
  });

  it("changes nothing while a round or a rest is still under way", () => {
    const { run, session } = set(25);
    const during = reconcileRun(run, session, T0 + 10 * MINUTE, makeId);
    expect(during.changes).toEqual([]);
    expect(during.run).toBe(run);
  });
});

describe("moving a set on by hand", () => {
  const resting: FocusRun = { ...set(25).run, phase: "rest", phaseEndsAt: T0 + 30 * MINUTE };

  it("counts a cut rest as skipped, but not a start from the ready wait", () => {
    expect(nextRound(resting, "f-2", T0 + 27 * MINUTE)).toMatchObject({ run: { round: 2, phase: "focus", restsSkipped: 1 }, session: { startedAt: T0 + 27 * MINUTE } });
    const ready: FocusRun = { ...resting, phase: "ready", phaseEndsAt: T0 + 40 * MINUTE };
    expect(nextRound(ready, "f-2", T0 + 33 * MINUTE)?.run.restsSkipped).toBe(0);
  });

  it("doesn't cut a shared rest short, start a round during one, or go past the last round", () => {
    expect(nextRound({ ...resting, shared: true }, "f-2", T0 + 27 * MINUTE)).toBeNull();
    expect(nextRound(set(25).run, "f-2", T0)).toBeNull();
    expect(nextRound({ ...resting, round: 4 }, "f-2", T0)).toBeNull();
  });

  it("marks the last round only during a round", () => {
    expect(withFinishAfterRound(set(25).run, true).finishAfterRound).toBe(true);
    expect(withFinishAfterRound(resting, true)).toBe(resting);
  });
});
