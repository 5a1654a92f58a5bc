import { describe, expect, it } from "vitest";
import { habit, logs } from "../habits/testing";
import { conflictLists, planResolve, preselection, validKeep } from "./conflict";
import { bitsetOf, encodeBitset, shiftDay, TICK_BACK } from "./dayRanges";
import type { Conflict } from "./schemas";
import { mirrorOf } from "./testing";

const TODAY = "2026-12-21";
const NOW = Date.parse("2026-12-21T12:00:00Z");
const server = Array.from({ length: 7 }, (_, i) => habit(`h-s${i}`, { type: "daily" }, `2025-01-0${i + 1}`));
const local = [habit("h-n1", { type: "daily" }, "2026-12-01"), habit("h-n2", { type: "daily" }, "2024-01-01")];
const conflict: Conflict = { kind: "over_limit", conflictId: "c_x", serverIds: server.map((x) => x.id), localIds: local.map((x) => x.id), detectedAt: NOW };

describe("over-limit conflict", () => {
  it.each([
    ["eight from both lists", ["h-s0", "h-s1", "h-s2", "h-s3", "h-s4", "h-s5", "h-s6", "h-n1"], true],
    ["one", ["h-n2"], true],
    ["none", [], false],
    ["nine", [...server.map((x) => x.id), "h-n1", "h-n2"], false],
    ["a repeated id", ["h-s0", "h-s0"], false],
    ["an id from neither list", ["h-zz"], false],
  ])("keeping %s is %s", (_name, keep, valid) => {
    expect(validKeep(keep, conflict)).toBe(valid);
  });

  it("preselects group habits, then the most done lately, server before local, older before newer", () => {
    const grouped = { ...local[0]!, groupId: "g1" };
    const habits = [...server, grouped, local[1]!];
    const from = "2025-11-09";
    const mirror = mirrorOf(server.map((x) => [x] as const), {
      progress: { from, h: { "h-s6": { b: encodeBitset(bitsetOf(from, ["2026-12-20", "2026-12-21"])) } }, days: null },
    });
    const lists = conflictLists(conflict, habits, logs("h-n2", ["2026-12-21"]), mirror);
    expect(lists.server.map((x) => x.id)).toEqual(server.map((x) => x.id));
    expect(preselection(lists, TODAY)).toEqual(["h-n1", "h-s6", "h-n2", "h-s0", "h-s1", "h-s2", "h-s3", "h-s4"]);
  });

  it("the plan creates kept local habits, archives the rest here, and puts the kept ones first", () => {
    const habits = [...server, ...local];
    const keep = ["h-n2", "h-s0", "h-s1", "h-s2", "h-s3", "h-s4", "h-s5", "h-n1"];
    const plan = planResolve(keep, conflict, habits, logs("h-n1", ["2026-12-10"]), TODAY, NOW, "1766300000000:0000:abcdef");
    expect(plan).not.toBeNull();
    const data = plan!.op.data as { create: { habitId: string; progress: unknown }[]; archiveLocal: unknown[]; keep: string[] };
    expect(data.create.map((x) => x.habitId)).toEqual(["h-n2", "h-n1"]);
    const from = shiftDay(TODAY, -TICK_BACK);
    expect(data.create[1]?.progress).toEqual({ from, b: encodeBitset(bitsetOf(from, ["2026-12-10"])) });
    expect(data.archiveLocal).toEqual([]);
    expect(plan!.conflict).toEqual({ kind: "resolving", conflictId: "c_x", archived: ["h-s6"] });
    expect(plan!.archivedHere).toEqual(["h-s6"]);
    expect(plan!.habits.filter((x) => x.archivedAt === null).map((x) => x.id)).toEqual(keep);
  });

  it("a refused choice plans nothing", () => {
    expect(planResolve([], conflict, [...server, ...local], [], TODAY, NOW, "1766300000000:0000:abcdef")).toBeNull();
  });
});
