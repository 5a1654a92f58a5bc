import { createStore } from "jotai/vanilla";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppJotaiStore } from "../../app/store";
import { setNow } from "../../time";
import type { PushReply } from "../account/realtimeConnection";
import { habitLogsAtom, habitsAtom, type Habit } from "../habits/documents";
import { addHabit, archiveHabit, toggleHabitToday, updateHabit } from "../habits/operations";
import { freshStores, habit, logs, setClock } from "../habits/testing";
import { bitsetOf, encodeBitset, windowStartFor } from "./dayRanges";
import { syncConflictAtom, syncOutboxAtom, type SyncOp } from "./schemas";
import { SyncEngine, type SyncChannel } from "./syncEngine";
import { serverHabit } from "./testing";

// The engine against a scripted channel: the test plays the server, answering each push and
// sending joins and deltas, with the clock and timers under its control.

const ACCOUNT = "u1";
const TODAY = "2026-12-21";

type Answer = (event: string, payload: Record<string, unknown>) => PushReply | undefined;

class ScriptedChannel implements SyncChannel {
  status = "joined";
  readonly pushes: { event: string; payload: Record<string, unknown>; units: number }[] = [];
  readonly extras = new Map<string, () => unknown>();
  private readonly joinListeners = new Set<(response: unknown) => void>();
  private readonly events = new Map<string, (payload: unknown) => void>();
  seq = 1;
  echoDeltas = false;
  listed: string[] = [];
  answer: Answer = () => undefined;

  async push(event: string, payload: unknown, options: { units?: number } = {}): Promise<PushReply> {
    const body = payload as Record<string, unknown>;
    this.pushes.push({ event, payload: body, units: options.units ?? 1 });
    const scripted = this.answer(event, body);
    if (scripted !== undefined) return scripted;
    if (event === "ops") {
      const ops = body.ops as SyncOp[];
      this.seq++;
      // As the server does, the sender hears the change as a delta right after its reply.
      const seq = this.seq;
      if (this.echoDeltas) setTimeout(() => this.emit("delta", { fromSeq: seq - 1, seq, hlc: null, habitIds: this.listed, habits: {}, progress: null, sections: {} }), 0);
      return { status: "ok", response: { seq: this.seq, hlc: null, results: ops.map((op) => ({ opId: op.opId, status: "applied" })) } };
    }
    return { status: "error", code: "BAD_REQUEST", response: {} };
  }
  onJoined(listener: (response: unknown) => void) {
    this.joinListeners.add(listener);
    return () => this.joinListeners.delete(listener);
  }
  on(event: string, listener: (payload: unknown) => void) {
    this.events.set(event, listener);
    return () => this.events.delete(event);
  }
  addJoinExtras(key: string, provider: () => unknown) {
    this.extras.set(key, provider);
    return () => this.extras.delete(key);
  }
  join(sync: unknown) {
    for (const listener of this.joinListeners) listener({ sync });
  }
  emit(event: string, payload: unknown) {
    this.events.get(event)?.(payload);
  }
  opsPushes() {
    return this.pushes.filter((push) => push.event === "ops").map((push) => (push.payload.ops as SyncOp[]).map((op) => `${op.type}${op.data.done === false ? " undone" : ""}`));
  }
}

function state(habits: readonly Habit[], parts: Record<string, unknown> = {}) {
  return {
    protocol: 3,
    seq: 1,
    hlc: "1766300000000:0000:~~~~~~",
    full: true,
    habitIds: habits.map((h) => h.id),
    habits: Object.fromEntries(habits.map((h, i) => [h.id, serverHabit(h, i)])),
    progress: { from: windowStartFor(TODAY), h: {}, days: null },
    sections: {},
    serverToday: TODAY,
    createdDay: "2025-01-01",
    ...parts,
  };
}

let store: AppJotaiStore;
let channel: ScriptedChannel;
let engines: SyncEngine[];

function startEngine(on: AppJotaiStore = store): SyncEngine {
  let op = 0;
  const engine = new SyncEngine({
    store: on,
    channel,
    installId: () => "install-1",
    accountId: () => ACCOUNT,
    now: () => Date.now(),
    newOpId: () => `o${engines.length}-${++op}`,
    log: () => {},
  });
  engine.start();
  engines.push(engine);
  return engine;
}

/** The tick operations of each push, leaving out the streak and profile that ride along. */
const ticks = (pushes: string[][]) => pushes.map((ops) => ops.filter((op) => op.startsWith("habit.tick")));

const outbox = (on: AppJotaiStore = store) => on.get(syncOutboxAtom)[ACCOUNT] ?? [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  store = freshStores();
  const time = setClock(TODAY, 10);
  vi.setSystemTime(time);
  setNow(() => Date.now());
  channel = new ScriptedChannel();
  engines = [];
});

afterEach(() => {
  for (const engine of engines) engine.stop();
  setNow(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("sync engine", () => {
  const a = habit("h-a");

  it("joins with its seq and clock, and a tick and untick within the quiet period go in one round, in order", async () => {
    store.set(habitsAtom, [a]);
    startEngine();
    expect(channel.extras.get("sync")?.()).toMatchObject({ protocol: 3, sinceSeq: null });
    channel.join(state([a]));
    await vi.advanceTimersByTimeAsync(0);
    expect(channel.extras.get("sync")?.()).toMatchObject({ protocol: 3, sinceSeq: 1 });
    channel.pushes.length = 0;

    toggleHabitToday("h-a", store);
    await vi.advanceTimersByTimeAsync(700);
    toggleHabitToday("h-a", store);
    await vi.advanceTimersByTimeAsync(799);
    expect(channel.opsPushes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ticks(channel.opsPushes())).toEqual([["habit.tick", "habit.tick undone"]]);
    expect(outbox()).toEqual([]);
  });

  it("a tick of a habit whose creation is still on its way goes out behind it and survives the next delta", async () => {
    store.set(habitsAtom, [a]);
    startEngine();
    channel.join(state([a]));
    await vi.advanceTimersByTimeAsync(0);
    const added = addHabit({ name: "Stretch", icon: "stretch", color: "accent", schedule: { type: "daily" } }, store);
    toggleHabitToday(added?.id ?? "", store);
    await vi.advanceTimersByTimeAsync(1_500);
    const sent = channel.pushes.flatMap((push) => (push.event === "ops" ? (push.payload.ops as SyncOp[]) : [])).filter((op) => op.data.habitId === added?.id);
    expect(sent.map((op) => op.type)).toEqual(["habit.create", "habit.tick"]);
    const created = { ...(added as Habit) };
    const withTick = { b: encodeBitset(bitsetOf(windowStartFor(TODAY), [TODAY])) };
    channel.emit("delta", { fromSeq: 1, seq: 2, hlc: null, habitIds: ["h-a", created.id], habits: { [created.id]: serverHabit(created, 1) }, progress: { from: windowStartFor(TODAY), h: { [created.id]: withTick }, days: null }, sections: {} });
    expect(store.get(habitLogsAtom).filter((log) => log.habitId === created.id).map((log) => log.day)).toEqual([TODAY]);
  });

  it.each([
    ["the delta after the reply arrives in time: no pull", true, []],
    ["no delta within 3 s: a pull from the mirror's seq", false, [["sync.pull", 1]]],
  ])("a reply ahead of the mirror: %s", async (_name, deltaComes, pulls) => {
    store.set(habitsAtom, [a]);
    startEngine();
    channel.join(state([a]));
    await vi.advanceTimersByTimeAsync(0);
    channel.echoDeltas = deltaComes;
    channel.listed = ["h-a"];
    toggleHabitToday("h-a", store);
    await vi.advanceTimersByTimeAsync(1_500);
    await vi.advanceTimersByTimeAsync(3_000);
    const sent = channel.pushes.filter((push) => push.event === "op").map((push) => [push.payload.type, (push.payload.data as { sinceSeq: number }).sinceSeq]);
    expect(sent).toEqual(pulls);
  });

  it("a long outbox goes as 4 batches of 25 at 5 units each, the rest 11 s later", async () => {
    const queued: SyncOp[] = Array.from({ length: 110 }, (_, i) => ({ opId: `q${i}`, type: "focus.add", data: { sessionId: `f-${i}`, day: TODAY, minutes: 25, startedAt: 0 } }));
    store.set(syncOutboxAtom, { [ACCOUNT]: queued });
    startEngine();
    channel.join(state([]));
    await vi.advanceTimersByTimeAsync(0);
    const batches = () => channel.pushes.filter((push) => push.event === "ops").map((push) => [(push.payload.ops as SyncOp[]).length, push.units]);
    expect(batches()).toEqual([[25, 5], [25, 5], [25, 5], [25, 5]]);
    await vi.advanceTimersByTimeAsync(10_999);
    expect(batches()).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches().slice(4)).toEqual([[10, 2]]);
    expect(outbox()).toEqual([]);
  });

  it.each([
    ["not an object", null],
    ["a seq that isn't a number", { fromSeq: 1, seq: "2", habitIds: [], habits: {}, sections: {} }],
    ["habit ids that aren't a list", { fromSeq: 1, seq: 2, habitIds: "h-a", habits: {}, sections: {} }],
  ])("a malformed delta (%s) changes nothing", async (_name, payload) => {
    store.set(habitsAtom, [a]);
    startEngine();
    channel.join(state([a]));
    await vi.advanceTimersByTimeAsync(0);
    const before = store.get(habitsAtom);
    channel.emit("delta", payload);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(store.get(habitsAtom)).toBe(before);
    expect(channel.pushes.filter((push) => push.event === "op")).toEqual([]);
  });

  it("a habit whose creation the server refuses isn't offered again on every merge", async () => {
    store.set(habitsAtom, [a]);
    startEngine();
    channel.join(state([a]));
    await vi.advanceTimersByTimeAsync(0);
    channel.answer = (event, payload) => {
      const create = event === "ops" ? (payload.ops as SyncOp[]).find((op) => op.type === "habit.create") : undefined;
      return create ? { status: "error", code: "BAD_REQUEST", response: { code: "BAD_REQUEST", message: "bad name", opId: create.opId } } : undefined;
    };
    addHabit({ name: "Stretch", icon: "stretch", color: "accent", schedule: { type: "daily" } }, store);
    await vi.advanceTimersByTimeAsync(1_500);
    for (let seq = 1; seq < 4; seq++) channel.emit("delta", { fromSeq: seq, seq: seq + 1, hlc: null, habitIds: ["h-a"], habits: {}, progress: null, sections: {} });
    await vi.advanceTimersByTimeAsync(20_000);
    const creates = channel.pushes.flatMap((push) => (push.event === "ops" ? (push.payload.ops as SyncOp[]) : [])).filter((op) => op.type === "habit.create");
    expect(creates).toHaveLength(1);
  });

  it("a BAD_REQUEST drops only the operation it names", async () => {
    const b = habit("h-b");
    store.set(habitsAtom, [a, b]);
    startEngine();
    channel.join(state([a, b]));
    await vi.advanceTimersByTimeAsync(0);
    let first = true;
    channel.answer = (event, payload) => {
      if (event !== "ops" || !first) return undefined;
      first = false;
      const bad = (payload.ops as SyncOp[])[1];
      return { status: "error", code: "BAD_REQUEST", response: { code: "BAD_REQUEST", message: "no", opId: bad?.opId } };
    };
    toggleHabitToday("h-a", store);
    toggleHabitToday("h-b", store);
    await vi.advanceTimersByTimeAsync(1_500);
    const sent = channel.pushes.filter((push) => push.event === "ops").map((push) => (push.payload.ops as SyncOp[]).flatMap((op) => (op.type === "habit.tick" ? [op.data.habitId] : [])));
    expect(sent).toEqual([["h-a", "h-b"], ["h-a"]]);
    expect(outbox()).toEqual([]);
  });

  it("keeps the outbox across a reload and sends it after the next join", async () => {
    store.set(habitsAtom, [a]);
    startEngine();
    channel.join(state([a]));
    await vi.advanceTimersByTimeAsync(0);
    channel.status = "connecting";
    toggleHabitToday("h-a", store);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(outbox().map((op) => op.type)).toEqual(["habit.tick"]);
    engines.pop()?.stop();

    // A new page: a new jotai store over the same stored documents.
    const reloaded = createStore();
    channel = new ScriptedChannel();
    startEngine(reloaded);
    channel.join(state([a], { seq: 1 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(ticks(channel.opsPushes())).toEqual([["habit.tick"]]);
    expect(outbox(reloaded)).toEqual([]);
  });

  it("a failed round backs off 10 s, then 30 s", async () => {
    store.set(habitsAtom, [a]);
    startEngine();
    channel.join(state([a]));
    await vi.advanceTimersByTimeAsync(0);
    channel.answer = (event) => (event === "ops" ? { status: "offline" } : undefined);
    toggleHabitToday("h-a", store);
    await vi.advanceTimersByTimeAsync(1_500);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(channel.opsPushes()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(channel.opsPushes()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(channel.opsPushes()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(channel.opsPushes()).toHaveLength(3);
  });

  it("pauses after a join without protocol 3 and carries on after a valid one", async () => {
    store.set(habitsAtom, [a]);
    const engine = startEngine();
    channel.join(null);
    expect(engine.snapshot().paused).toBe(true);
    await engine.syncNow();
    expect(channel.pushes).toEqual([]);
    channel.join(state([a]));
    expect(engine.snapshot().paused).toBe(false);
  });

  it("a server change makes no operations; a delta behind is ignored, one ahead pulls", async () => {
    store.set(habitsAtom, [a]);
    startEngine();
    channel.join(state([a]));
    await vi.advanceTimersByTimeAsync(0);
    const b = habit("h-b");
    const delta = (fromSeq: number, seq: number, habits: Habit[]) => ({
      fromSeq,
      seq,
      hlc: null,
      habitIds: habits.map((h) => h.id),
      habits: Object.fromEntries(habits.map((h, i) => [h.id, serverHabit(h, i)])),
      progress: { from: windowStartFor(TODAY), h: { "h-b": { b: encodeBitset(bitsetOf(windowStartFor(TODAY), [TODAY])) } }, days: null },
      sections: {},
    });
    channel.emit("delta", delta(1, 2, [a, b]));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store.get(habitsAtom).map((h) => h.id)).toEqual(["h-a", "h-b"]);
    expect(store.get(habitLogsAtom).map((log) => [log.habitId, log.day])).toEqual([["h-b", TODAY]]);
    expect(outbox()).toEqual([]);

    channel.emit("delta", delta(0, 2, [a]));
    expect(channel.pushes).toEqual([]);
    channel.emit("delta", delta(4, 5, [a]));
    expect(channel.pushes.map((push) => [push.event, push.payload.type, (push.payload.data as { sinceSeq: number }).sinceSeq])).toEqual([["op", "sync.pull", 2]]);
  });

  it("an archive here goes out; a habit archived on the other device goes here, unless an edit is pending", async () => {
    const [b, c] = [habit("h-b"), habit("h-c")];
    store.set(habitsAtom, [a, b, c]);
    startEngine();
    channel.join(state([a, b, c]));
    await vi.advanceTimersByTimeAsync(0);
    archiveHabit("h-a", store);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(channel.opsPushes()).toEqual([["habit.archive"]]);
    const listing = (fromSeq: number, habits: Habit[]) => ({ fromSeq, seq: fromSeq + 1, hlc: null, habitIds: habits.map((h) => h.id), habits: {}, progress: null, sections: {} });
    channel.emit("delta", listing(1, [b, c]));
    channel.status = "connecting";
    updateHabit("h-c", { name: "Renamed here" }, store);
    channel.emit("delta", listing(2, []));
    const archived = store.get(habitsAtom).map((h) => [h.id, h.archivedAt !== null]);
    expect(archived).toEqual([["h-a", true], ["h-b", true], ["h-c", false]]);
  });

  it("first join: recent local ticks the server lacks are sent and stay", async () => {
    store.set(habitsAtom, [a]);
    store.set(habitLogsAtom, logs("h-a", ["2026-12-10", "2026-12-20"]));
    startEngine();
    channel.join(state([a]));
    expect(outbox().filter((op) => op.type === "habit.tick").map((op) => [op.data.day, String(op.data.hlc).endsWith(":------")])).toEqual([
      ["2026-12-10", true],
      ["2026-12-20", true],
    ]);
    expect(store.get(habitLogsAtom).map((log) => log.day)).toEqual(["2026-12-10", "2026-12-20"]);
    // A second join of the account merges nothing again.
    await vi.advanceTimersByTimeAsync(0);
    channel.join(state([a], { seq: 2, full: false }));
    expect(outbox().filter((op) => op.type === "habit.tick")).toEqual([]);
  });

  it("7 on the server and 2 new here: no create goes out, the user's choice resolves it", async () => {
    const server = Array.from({ length: 7 }, (_, i) => habit(`h-s${i}`));
    const mine = [habit("h-n1"), habit("h-n2")];
    store.set(habitsAtom, mine);
    const engine = startEngine();
    channel.join(state(server));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(channel.opsPushes().flat()).not.toContain("habit.create");
    expect(engine.snapshot().heldBack).toEqual(["h-n1", "h-n2"]);
    expect(engine.snapshot().conflict).toMatchObject({ kind: "over_limit", localIds: ["h-n1", "h-n2"] });

    expect(engine.resolve(["h-s0", "h-s0"])).toBe("refused");
    expect(engine.resolve(["h-n1", "h-s0", "h-s1", "h-s2", "h-s3", "h-s4", "h-s5", "h-s6"])).toBe("sent");
    await vi.advanceTimersByTimeAsync(0);
    const resolve = channel.pushes.flatMap((push) => (push.event === "ops" ? (push.payload.ops as SyncOp[]) : [])).find((op) => op.type === "habits.resolve");
    expect(resolve?.data).toMatchObject({ keep: ["h-n1", "h-s0", "h-s1", "h-s2", "h-s3", "h-s4", "h-s5", "h-s6"], create: [{ habitId: "h-n1" }], archiveLocal: [{ habitId: "h-n2" }] });
    expect(store.get(syncConflictAtom)[ACCOUNT]).toEqual({ kind: "none" });
    expect(store.get(habitsAtom).find((h) => h.id === "h-n2")?.archivedAt).not.toBeNull();
  });
});
