import { describe, expect, it } from "vitest";
import { habit, logs } from "../habits/testing";
import { localOps, type LocalOpsContext } from "./localOps";
import type { SyncedState } from "./model";
import { counters, finishedSession, mirrorOf, syncedState } from "./testing";

const TODAY = "2026-12-21";
const a = habit("h-a");
const b = habit("h-b");
const c = habit("h-c");

function run(before: SyncedState, after: SyncedState, known: string[] = ["h-a", "h-b", "h-c"], extra: Partial<LocalOpsContext> = {}) {
  const { nextHlc, newOpId } = counters();
  return localOps(before, after, { known: new Set(known), today: TODAY, mirror: null, outbox: [], stamps: {}, nextHlc, newOpId, ...extra });
}

const shape = (result: ReturnType<typeof run>) => result.ops.map((op) => ({ type: op.type, ...op.data, hlc: undefined, snapshot: op.data.snapshot ? "snapshot" : undefined }));

describe("local changes become operations", () => {
  const archived = { ...a, archivedAt: "2026-12-21T10:00:00.000Z" };
  it.each([
    ["archiving a known habit", [a], [archived], ["h-a"], [{ type: "habit.archive", habitId: "h-a", reason: "user" }]],
    ["archiving a habit the server never knew sends its snapshot", [a], [archived], [], [{ type: "habit.archive", habitId: "h-a", reason: "user", snapshot: "snapshot" }]],
    ["bringing one back", [archived], [a], ["h-a"], [{ type: "habit.restore", habitId: "h-a" }]],
    ["renaming and recolouring, one edit", [a], [{ ...a, name: "Read", color: "danger" as const }], ["h-a"], [{ type: "habit.edit", habitId: "h-a", fields: { name: "Read", color: "danger" } }]],
    ["a weekday list goes out sorted and once each", [a], [{ ...a, schedule: { type: "weekdays" as const, days: [5, 1, 5] } }], ["h-a"], [{ type: "habit.edit", habitId: "h-a", fields: { schedule: { type: "weekdays", days: [1, 5] } } }]],
    ["editing a habit the server doesn't know sends nothing", [a], [{ ...a, name: "Read" }], [], []],
    ["a new habit waits for reconcile", [], [a], [], []],
    ["the reminder time is this device's own", [a], [{ ...a, reminderTime: "08:00" }], ["h-a"], []],
  ])("%s", (_name, before, after, known, expected) => {
    expect(shape(run(syncedState({ habits: before }), syncedState({ habits: after }), known))).toEqual(expected.map((op) => ({ hlc: undefined, snapshot: undefined, ...op })));
  });

  it("a move tells each habit whose place differs from what the server last heard", () => {
    const mirror = mirrorOf([[a, 0], [b, 1], [c, 2]]);
    const result = run(syncedState({ habits: [a, b, c] }), syncedState({ habits: [b, a, c] }), undefined, { mirror });
    expect(result.ops.map((op) => [op.data.habitId, op.data.fields])).toEqual([
      ["h-b", { order: 0 }],
      ["h-a", { order: 1 }],
    ]);
  });

  it("a pending order counts as the last known one", () => {
    const mirror = mirrorOf([[a, 0], [b, 1], [c, 2]]);
    const outbox = [{ opId: "x", type: "habit.edit" as const, data: { habitId: "h-c", fields: { order: 0 } } }];
    const result = run(syncedState({ habits: [a, b, c] }), syncedState({ habits: [c, a, b] }), undefined, { mirror, outbox });
    expect(result.ops.map((op) => [op.data.habitId, op.data.fields])).toEqual([
      ["h-a", { order: 1 }],
      ["h-b", { order: 2 }],
    ]);
  });

  it.each([
    ["a tick today, with its beans", [], logs("h-a", [TODAY], 3), [{ habitId: "h-a", day: TODAY, done: true, coins: 3 }]],
    ["a tick tomorrow is still in the window", [], logs("h-a", ["2026-12-22"]), [{ habitId: "h-a", day: "2026-12-22", done: true, coins: 0 }]],
    ["a tick 415 days back is in", [], logs("h-a", ["2025-11-01"]), [{ habitId: "h-a", day: "2025-11-01", done: true, coins: 0 }]],
    ["a tick 416 days back is not", [], logs("h-a", ["2025-10-31"]), []],
    ["a tick of an unknown habit waits", [], logs("h-x", [TODAY]), []],
    ["one untick", logs("h-a", [TODAY, "2026-12-20"]), logs("h-a", ["2026-12-20"]), [{ habitId: "h-a", day: TODAY, done: false }]],
    ["two logs going at once is no untick", logs("h-a", [TODAY, "2026-12-20"]), [], []],
  ])("%s", (_name, before, after, expected) => {
    const result = run(syncedState({ habits: [a], logs: before }), syncedState({ habits: [a], logs: after }));
    expect(result.ops.map(({ data }) => ({ ...data, hlc: undefined }))).toEqual(expected.map((op) => ({ ...op, hlc: undefined })));
    for (const op of result.ops) expect(op.data.hlc).toMatch(/^\d{13}:[0-9a-f]{4}:abcdef$/);
  });

  it.each([
    ["a finished session of 25 minutes", finishedSession("f-1", TODAY, 25), 25],
    ["less than a whole minute sends nothing", finishedSession("f-1", TODAY, 0.9), null],
    ["90 days back is in", finishedSession("f-1", "2026-09-22", 20), 20],
    ["91 days back is not", finishedSession("f-1", "2026-09-21", 20), null],
  ])("focus: %s", (_name, session, minutes) => {
    const result = run(syncedState(), syncedState({ focus: [session] }));
    expect(result.ops.map((op) => op.data.minutes ?? null)).toEqual(minutes === null ? [] : [minutes]);
    if (minutes !== null) expect(result.ops[0]?.data).toMatchObject({ sessionId: "f-1", startedAt: session.startedAt });
  });

  it("a new coat or name moves only its stamp", () => {
    const result = run(syncedState(), syncedState({ catColor: "gray", catName: "Tofu" }));
    expect(result.ops).toEqual([]);
    expect(Object.keys(result.stamps).sort()).toEqual(["catColor", "catName"]);
    expect(result.stamps.catColor).not.toBe(result.stamps.catName);
  });
});
