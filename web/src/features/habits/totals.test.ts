import { describe, expect, it } from "vitest";
import { localTotals, mergeLifetimeTotals } from "./totals";
import { logs } from "./testing";

describe("lifetime totals", () => {
  const local = localTotals(
    [...logs("a", ["2025-03-01", "2025-03-02"]), ...logs("b", ["2025-03-02"])],
    { sessions: 2, minutes: 50, activeDays: new Set(["2025-03-02", "2025-03-05"]) },
  );

  it("counts habit-days, per habit, and active days from logs and focus", () => {
    expect(local).toEqual({
      habitsKept: 3,
      byHabit: { a: 2, b: 1 },
      focusSessions: 2,
      focusMinutes: 50,
      activeDays: 3,
      quietDays: 0,
      lockedMinutes: 0,
    });
  });

  it("takes the server's figure plus what is still to be sent, or the local one when larger", () => {
    const merged = mergeLifetimeTotals(
      local,
      { habitsKept: 40, byHabit: { a: 30, c: 9 }, focusSessions: 1, focusMinutes: 45, activeDays: -3 },
      { habitsKept: 2, byHabit: { a: 1 }, focusMinutes: 10 },
    );
    expect(merged).toEqual({
      habitsKept: 42,
      byHabit: { a: 31, b: 1, c: 9 },
      focusSessions: 2,
      focusMinutes: 55,
      activeDays: 3,
      quietDays: 0,
      lockedMinutes: 0,
    });
  });

  it("never goes below 0, whatever the server says", () => {
    const merged = mergeLifetimeTotals(localTotals([]), { habitsKept: -5, byHabit: { a: -2 } });
    expect([merged.habitsKept, merged.byHabit]).toEqual([0, { a: 0 }]);
  });
});
