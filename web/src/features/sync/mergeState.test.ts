import { describe, expect, it } from "vitest";
import { habit } from "../habits/testing";
import { bitsetOf, encodeBitset } from "./dayRanges";
import { mergeState } from "./mergeState";
import type { Delta, StateReply } from "./schemas";
import { mirrorOf, serverHabit } from "./testing";

const a = habit("h-a");
const b = habit("h-b");
const bits = (from: string, days: string[]) => ({ b: encodeBitset(bitsetOf(from, days)) });

function delta(parts: Partial<Delta>): Delta {
  return { fromSeq: 5, seq: 6, hlc: null, habitIds: ["h-a", "h-b"], habits: {}, progress: null, sections: {}, ...parts };
}

describe("merging the server's state into the mirror", () => {
  const base = mirrorOf([[a, 0], [b, 1]], {
    progress: { from: "2025-11-09", h: { "h-a": bits("2025-11-09", ["2026-12-01"]), "h-b": bits("2025-11-09", ["2026-12-02"]) }, days: null },
    sections: { totals: { habitsKept: 10, months: { "2026-11": { a: 1 }, "2026-12": { a: 2 } } }, streak: { current: 1 } },
    serverToday: "2026-12-20",
    createdDay: "2025-01-01",
  });

  it("a full state starts afresh", () => {
    const reply: StateReply = { protocol: 3, seq: 9, hlc: null, full: true, habitIds: ["h-b"], habits: { "h-b": serverHabit(b, 0) }, progress: null, sections: {}, serverToday: null, createdDay: null };
    const merged = mergeState(base, reply);
    expect(merged).toMatchObject({ seq: 9, habitIds: ["h-b"], progress: null, sections: {}, serverToday: null, createdDay: null });
    expect(Object.keys(merged.habits)).toEqual(["h-b"]);
  });

  it("a delta lands on the mirror: records replaced, unlisted habits gone, progress moved to the new window", () => {
    const merged = mergeState(base, delta({
      habitIds: ["h-a"],
      habits: { "h-a": serverHabit({ ...a, name: "New name" }, 3) },
      progress: { from: "2025-11-10", h: {}, days: null },
      serverToday: "2026-12-21",
    }));
    expect(merged.seq).toBe(6);
    expect(merged.habits["h-a"]?.name).toBe("New name");
    expect(merged.habits["h-b"]).toBeUndefined();
    expect(merged.progress).toEqual({ from: "2025-11-10", h: { "h-a": bits("2025-11-10", ["2026-12-01"]) }, days: null });
    expect([merged.serverToday, merged.createdDay]).toEqual(["2026-12-21", "2025-01-01"]);
  });

  it("a delta's totals merge their months; a month of zeros goes", () => {
    const merged = mergeState(base, delta({ sections: { totals: { habitsKept: 11, months: { "2026-11": { a: 0 }, "2026-12": { a: 3 } } } } }));
    expect(merged.sections.totals).toEqual({ habitsKept: 11, months: { "2026-12": { a: 3 } } });
    expect(merged.sections.streak).toEqual({ current: 1 });
  });
});
