import { describe, expect, it } from "vitest";
import { habit, logs } from "../habits/testing";
import { bitsetOf, encodeBitset, encodeStamps, windowStartFor } from "./dayRanges";
import { mergeStreaks, reconcile, firstJoinOps, type ReconcileInput } from "./reconcile";
import { fieldKey, habitKey, tickKey, backfillKey } from "./model";
import { NO_CONFLICT, type Mirror } from "./schemas";
import { conflictIdOf } from "./conflictId";
import { counters, mirrorOf, syncedState } from "./testing";

const TODAY = "2026-12-21";
const FROM = windowStartFor(TODAY);
const NOW = Date.parse("2026-12-21T12:00:00Z");
const h = (id: string, createdOn = "2025-01-01") => habit(id, { type: "daily" }, createdOn);

function input(parts: Partial<ReconcileInput> & { mirror: Mirror }): ReconcileInput {
  return {
    local: syncedState(),
    syncedIds: [],
    outbox: [],
    overlay: new Set(),
    today: TODAY,
    now: NOW,
    stamps: {},
    heldBack: new Set(),
    conflict: NO_CONFLICT,
    ...counters(),
    ...parts,
  };
}

const withBits = (mirror: Mirror, bits: Record<string, { days: string[]; t?: string }>): Mirror => ({
  ...mirror,
  progress: { from: FROM, h: Object.fromEntries(Object.entries(bits).map(([id, { days, t }]) => [id, { b: encodeBitset(bitsetOf(FROM, days)), ...(t ? { t } : {}) }])), days: null },
});

describe("reconcile: habits", () => {
  it("adds a server habit, takes the server's fields and keeps the local reminder", () => {
    const a = { ...h("h-a"), reminderTime: "08:00" };
    const mirror = mirrorOf([[{ ...a, name: "Read more" }, 0], [h("h-b"), 1]]);
    const result = reconcile(input({ mirror, local: syncedState({ habits: [a] }) }));
    expect(result.patch.habits?.map((x) => [x.id, x.name, x.reminderTime])).toEqual([
      ["h-a", "Read more", "08:00"],
      ["h-b", "Habit h-b", null],
    ]);
    expect(result.syncedIds.map((entry) => entry.id)).toEqual(["h-a", "h-b"]);
  });

  it("a field with a pending edit keeps its local value", () => {
    const a = h("h-a");
    const mirror = mirrorOf([[{ ...a, name: "Server name", color: "danger" }, 0]]);
    const result = reconcile(input({ mirror, local: syncedState({ habits: [{ ...a, name: "Mine" }] }), overlay: new Set([fieldKey("h-a", "name")]) }));
    expect(result.patch.habits?.map((x) => [x.name, x.color])).toEqual([["Mine", "danger"]]);
  });

  it("an icon or colour this build can't show keeps the local one", () => {
    const a = h("h-a");
    const mirror: Mirror = { ...mirrorOf([[a, 0]]), habits: { "h-a": { ...mirrorOf([[a, 0]]).habits["h-a"], icon: "not-an-icon", color: "#zzzzzz", h: {} } } };
    const result = reconcile(input({ mirror, local: syncedState({ habits: [{ ...a, icon: "book", color: "coin" }] }) }));
    expect(result.patch.habits).toBeUndefined();
  });

  it.each([
    ["archived elsewhere", [], true],
    ["unless it has a pending change", [habitKey("h-b")], false],
  ])("a synced habit the server no longer lists: %s", (_name, overlay, archived) => {
    const mirror = mirrorOf([[h("h-a"), 0]]);
    const result = reconcile(input({
      mirror,
      local: syncedState({ habits: [h("h-a"), h("h-b")] }),
      syncedIds: [{ id: "h-a", seq: 1 }, { id: "h-b", seq: 2 }],
      overlay: new Set(overlay),
    }));
    expect(result.patch.habits?.find((x) => x.id === "h-b")?.archivedAt ?? null).toBe(archived ? new Date(NOW).toISOString() : null);
    expect(result.dropOpsOf.has("h-b")).toBe(archived);
  });

  it("a habit synced after the mirror's seq isn't taken for archived elsewhere", () => {
    const mirror = mirrorOf([[h("h-a"), 0]], { seq: 5 });
    const result = reconcile(input({ mirror, local: syncedState({ habits: [h("h-a"), h("h-b")] }), syncedIds: [{ id: "h-b", seq: 6 }] }));
    expect(result.patch.habits?.find((x) => x.id === "h-b")?.archivedAt ?? null).toBeNull();
  });

  it("a local-only habit is created, with a backfill of its logged days", () => {
    const mirror = mirrorOf([[h("h-a"), 0]]);
    const result = reconcile(input({ mirror: { ...mirror, progress: { from: FROM, h: {}, days: null } }, local: syncedState({ habits: [h("h-a"), h("h-n")], logs: logs("h-n", ["2026-12-01"]) }) }));
    const ops = result.ops.filter((op) => op.type !== "profile.set");
    expect(ops.map((op) => op.type)).toEqual(["habit.create", "progress.backfill"]);
    expect(ops[0]?.data).toMatchObject({ habitId: "h-n", fields: { name: "Habit h-n", schedule: { type: "daily" } } });
    expect(ops[1]?.data).toEqual({ habits: { "h-n": { from: FROM, b: encodeBitset(bitsetOf(FROM, ["2026-12-01"])) } } });
  });

  it("7 on the server and 2 new here: nothing is created and both lists are in the conflict", () => {
    const server = Array.from({ length: 7 }, (_, i) => [h(`h-s${i}`), i] as const);
    const mirror = mirrorOf(server);
    const result = reconcile(input({ mirror, local: syncedState({ habits: [...server.map(([x]) => x), h("h-n1"), h("h-n2")] }) }));
    expect(result.ops.filter((op) => op.type === "habit.create")).toEqual([]);
    expect(result.conflict).toEqual({
      kind: "over_limit",
      conflictId: conflictIdOf(server.map(([x]) => x.id)),
      serverIds: server.map(([x]) => x.id),
      localIds: ["h-n1", "h-n2"],
      detectedAt: NOW,
    });
    expect(result.heldBack).toEqual(["h-n1", "h-n2"]);
  });

  it("the server's order wins unless an order edit is on its way", () => {
    const [a, b, c] = [h("h-a"), h("h-b"), h("h-c")];
    const mirror = mirrorOf([[a, 2], [b, 0], [c, 1]]);
    const local = syncedState({ habits: [a, b, c] });
    expect(reconcile(input({ mirror, local })).patch.habits?.map((x) => x.id)).toEqual(["h-b", "h-c", "h-a"]);
    const outbox = [{ opId: "x", type: "habit.edit" as const, data: { habitId: "h-a", fields: { order: 0 } } }];
    expect(reconcile(input({ mirror, local, outbox })).patch.habits).toBeUndefined();
  });
});

describe("reconcile: ticks", () => {
  const a = h("h-a");
  const stampHlc = "1766250000000:0000:qrstuv";

  it("a server bit adds a log at the stamp's time, else at noon", () => {
    const mirror = withBits(mirrorOf([[a, 0]]), { "h-a": { days: ["2026-12-19", "2026-12-20"], t: encodeStamps([{ day: "2026-12-20", hlc: stampHlc }]) } });
    const result = reconcile(input({ mirror, local: syncedState({ habits: [a] }) }));
    const added = result.patch.logs?.map((log) => [log.day, log.completedAt, log.coins]);
    expect(added).toEqual([
      ["2026-12-19", new Date(2026, 11, 19, 12).toISOString(), 0],
      ["2026-12-20", new Date(1766250000000).toISOString(), 0],
    ]);
  });

  it.each([
    ["a clear bit removes the log (unticked elsewhere)", new Set<string>(), []],
    ["a pending tick shields it", new Set([tickKey("h-a", "2026-12-20")]), ["2026-12-20"]],
    ["a pending backfill shields it", new Set([backfillKey("h-a")]), ["2026-12-20"]],
  ])("%s", (_name, overlay, kept) => {
    const mirror = withBits(mirrorOf([[a, 0]]), { "h-a": { days: [] } });
    const result = reconcile(input({ mirror, overlay, local: syncedState({ habits: [a], logs: logs("h-a", ["2026-12-20"]) }) }));
    expect((result.patch.logs ?? logs("h-a", ["2026-12-20"])).map((log) => log.day)).toEqual(kept);
  });
});

describe("reconcile: streak and profile", () => {
  it.each([
    ["the later run wins", { current: 3, best: 5, lastActiveDay: "2026-12-20" }, { current: 9, best: 9, lastActiveDay: "2026-12-18" }, { current: 3, best: 9, lastActiveDay: "2026-12-20" }],
    ["same day, the longer run", { current: 2, best: 2, lastActiveDay: "2026-12-20" }, { current: 4, best: 4, lastActiveDay: "2026-12-20" }, { current: 4, best: 4, lastActiveDay: "2026-12-20" }],
  ])("streaks: %s", (_name, local, server, merged) => {
    const full = (s: typeof local) => ({ ...s, freezes: 0, lastFreezeEarnedAt: 0 });
    expect(mergeStreaks(full(local), full(server))).toMatchObject(merged);
  });

  it("the merged streak is taken here and sent when the server's differs", () => {
    const local = syncedState({ streak: { current: 3, best: 5, lastActiveDay: "2026-12-20", freezes: 0, lastFreezeEarnedAt: 0 } });
    const mirror = mirrorOf([], { sections: { streak: { current: 9, best: 9, lastActiveDay: "2026-12-18" } } });
    const result = reconcile(input({ mirror, local }));
    expect(result.patch.streak).toMatchObject({ current: 3, best: 9 });
    expect(result.ops.find((op) => op.type === "streak.set")?.data).toMatchObject({ current: 3, best: 9, lastActiveDay: "2026-12-20" });
  });

  const older = "1766200000000:0000:abcdef";
  const newer = "1766300000000:0000:qrstuv";
  it.each([
    ["the server's newer coat is taken", older, newer, "gray", null],
    ["the local newer coat is sent", newer, older, "classical", { fields: { catColor: "classical" }, hlc: newer }],
    ["without a local stamp the server's coat is taken", undefined, newer, "gray", null],
  ])("%s", (_name, stamp, serverHlc, coat, sent) => {
    const mirror = mirrorOf([], { sections: { profile: { catColor: "gray", h: { catColor: serverHlc } } } });
    const result = reconcile(input({ mirror, stamps: stamp ? { catColor: stamp } : {}, local: syncedState({ catColor: "classical" }) }));
    expect(result.patch.catColor ?? "classical").toBe(coat);
    expect(result.ops.find((op) => op.type === "profile.set" && "catColor" in (op.data.fields as object))?.data ?? null).toEqual(sent);
  });

  it("metOn takes the earlier day, yearCardSeenFor the later year, and sends what the server lacks", () => {
    const mirror = mirrorOf([], { sections: { profile: { metOn: "2025-05-01", yearCardSeenFor: "2027" } } });
    const local = syncedState({ meta: { metOn: "2024-01-01", yearCardSeenFor: "2026", bestStreaks: {} } });
    const result = reconcile(input({ mirror, local }));
    expect(result.patch.meta).toMatchObject({ metOn: "2024-01-01", yearCardSeenFor: "2027" });
    expect(result.ops.find((op) => op.type === "profile.set")?.data.fields).toEqual({ metOn: "2024-01-01" });
  });
});

describe("first join", () => {
  const a = h("h-a");

  it("recent ticks the server lacks go as ticks on the migration node, settled ones as a backfill", () => {
    const mirror = withBits(mirrorOf([[a, 0]]), { "h-a": { days: ["2026-12-20"] } });
    const local = syncedState({ habits: [a], logs: logs("h-a", ["2026-01-10", "2026-12-07", "2026-12-08", "2026-12-20", TODAY]) });
    const ops = firstJoinOps({ local, mirror, overlay: new Set(), outbox: [], today: TODAY, ...counters() });
    expect(ops.filter((op) => op.type === "habit.tick").map((op) => [op.data.day, op.data.done, op.data.hlc])).toEqual([
      ["2026-12-08", true, `${Date.parse(logs("h-a", ["2026-12-08"])[0]?.completedAt ?? "")}:0000:------`],
      [TODAY, true, `${Date.parse(logs("h-a", [TODAY])[0]?.completedAt ?? "")}:0000:------`],
    ]);
    expect(ops.find((op) => op.type === "progress.backfill")?.data).toEqual({
      habits: { "h-a": { from: FROM, b: encodeBitset(bitsetOf(FROM, ["2026-01-10", "2026-12-07", "2026-12-20"])) } },
    });
  });

  it("an archived habit the server never listed goes as an archive with its snapshot", () => {
    const archived = { ...h("h-old"), archivedAt: "2026-06-01T10:00:00.000Z" };
    const ops = firstJoinOps({ local: syncedState({ habits: [archived], logs: logs("h-old", ["2026-05-30"]) }), mirror: mirrorOf([]), overlay: new Set(), outbox: [], today: TODAY, ...counters() });
    expect(ops.map((op) => [op.type, op.data.habitId, (op.data.snapshot as { progress: unknown }).progress])).toEqual([
      ["habit.archive", "h-old", { from: FROM, b: encodeBitset(bitsetOf(FROM, ["2026-05-30"])) }],
    ]);
  });
});
