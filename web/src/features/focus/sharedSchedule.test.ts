import { describe, expect, it } from "vitest";
import { adoptSchedule, adoptableSchedule, joinAt, scheduleAnchor, scheduleOf, schedulesDiffer, type Schedule } from "./sharedSchedule";
import { newRun } from "./run";
import { MINUTE, SECOND } from "./testing";

const T0 = Date.UTC(2025, 2, 3, 9);
// Round 2 of 25-minute rounds with 5-minute rests, anchored at T0: it runs from 30 to 55 minutes.
const host: Schedule = { rounds: 4, round: 2, roundMinutes: 25, restMinutes: 5, phase: "focus", phaseEndsAt: T0 + 55 * MINUTE };

describe("shared timetables", () => {
  it("anchor a round and a rest at the start of round 1", () => {
    expect(scheduleAnchor(host)).toBe(T0);
    expect(scheduleAnchor({ ...host, phase: "rest", phaseEndsAt: T0 + 60 * MINUTE })).toBe(T0);
    expect(scheduleAnchor({ ...host, phase: "ready", phaseEndsAt: T0 + 70 * MINUTE })).toBeNull();
  });

  it.each<[string, Partial<Schedule>, boolean]>([
    ["the same timetable reached by the other phase", { phase: "rest", round: 1, phaseEndsAt: T0 + 30 * MINUTE }, false],
    ["anchors 2 s apart", { phaseEndsAt: T0 + 55 * MINUTE + 2 * SECOND }, false],
    ["anchors 2.5 s apart", { phaseEndsAt: T0 + 55 * MINUTE + 2500 }, true],
    ["another round length", { roundMinutes: 30, phaseEndsAt: T0 + 65 * MINUTE }, true],
    ["another rest length", { restMinutes: 10 }, true],
  ])("tell %s: differ = %s", (_, change, differ) => {
    expect(schedulesDiffer(host, { ...host, ...change })).toBe(differ);
  });

  it.each<[string, Partial<Schedule>, boolean]>([
    ["a minute's shift", { phaseEndsAt: T0 + 54 * MINUTE }, true],
    ["a shift of more than a minute", { phaseEndsAt: T0 + 54 * MINUTE - 1 }, false],
    ["other lengths", { restMinutes: 10, phaseEndsAt: T0 + 60 * MINUTE }, false],
  ])("let a guest adopt the host's after %s: %s", (_, guest, adopts) => {
    expect(adoptableSchedule({ ...host, ...guest }, host)).toBe(adopts ? host : null);
  });

  it("move a guest's round onto the host's anchor", () => {
    const { run, session } = newRun({ runId: "p-g", sessionId: "f-g", roundMinutes: 25, startedAt: T0 + 30 * MINUTE + 40 * SECOND, shared: true, role: "guest" });
    const guestRun = { ...run, round: 2 };
    const guestSession = { ...session, run: { id: run.id, round: 2, of: 4 } };
    expect(scheduleAnchor(scheduleOf(guestRun, guestSession))).toBe(T0 + 40 * SECOND);
    const adopted = adoptSchedule(guestRun, guestSession, host);
    expect(adopted.session?.startedAt).toBe(T0 + 30 * MINUTE);
    expect(schedulesDiffer(scheduleOf(adopted.run, adopted.session), host)).toBe(false);
  });

  it("join a round at once, unless less than 5 minutes are left, then at the next round", () => {
    expect(joinAt(host, T0 + 49 * MINUTE)).toBe(T0 + 49 * MINUTE);
    expect(joinAt(host, T0 + 51 * MINUTE)).toBe(T0 + 60 * MINUTE);
    expect(joinAt({ ...host, phase: "rest", phaseEndsAt: T0 + 60 * MINUTE }, T0 + 58 * MINUTE)).toBe(T0 + 58 * MINUTE);
  });
});
