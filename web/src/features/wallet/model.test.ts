import { describe, expect, it } from "vitest";
import { bookInLedger, displayedBalance, firstSendableDay, uncountedDays, uncountedOn, waitingBeans, type EarnedLedger } from "./model";
import { serverWallet } from "./testing";

const TODAY = "2026-12-21";

describe("uncounted beans", () => {
  it.each([
    ["400 earned here, nothing counted", 400, 0, 0, 350],
    ["400 earned here, 350 counted from here", 400, 350, 350, 0],
    ["200 here, 200 counted from the other device", 200, 200, 0, 150],
    ["200 here, 150 counted from here after the other's 200", 200, 350, 150, 0],
    ["100 here, 80 counted from here", 100, 80, 80, 20],
    ["a refund below what was counted", 50, 80, 80, 0],
  ])("%s", (_name, local, counted, mine, expected) => {
    const server = serverWallet({ economy: { dailyEarned: { [TODAY]: counted }, dailyByDevice: { [TODAY]: { d1: mine } } } });
    expect(uncountedOn(TODAY, local, server, "d1")).toBe(expected);
  });

  it("two devices earning 200 each count 350, and nothing waits after", () => {
    const a: EarnedLedger = { [TODAY]: { habit: 200 } };
    const b: EarnedLedger = { [TODAY]: { focus: 200 } };
    // The server's own rule per earn: what the cap leaves of what this device hasn't had counted.
    const daily: Record<string, number> = {};
    const byDevice: Record<string, Record<string, number>> = { [TODAY]: {} };
    const earn = (device: string, total: number) => {
      const day = daily[TODAY] ?? 0;
      const mine = byDevice[TODAY]![device] ?? 0;
      const add = Math.max(0, Math.min(350 - day, Math.min(total, 350) - mine));
      daily[TODAY] = day + add;
      byDevice[TODAY]![device] = mine + add;
    };
    const server = () => serverWallet({ economy: { dailyEarned: { ...daily }, dailyByDevice: structuredClone(byDevice), balance: daily[TODAY] ?? 0 } });
    expect(uncountedDays(a, server(), "a", TODAY)).toEqual({ [TODAY]: 200 });
    earn("a", 200);
    expect(uncountedDays(b, server(), "b", TODAY)).toEqual({ [TODAY]: 150 });
    earn("b", 200);
    expect(daily[TODAY]).toBe(350);
    expect(waitingBeans(a, [], server(), "a", TODAY)).toBe(0);
    expect(waitingBeans(b, [], server(), "b", TODAY)).toBe(0);
    expect(displayedBalance(a, [], server(), "a", TODAY)).toBe(350);
    expect(displayedBalance(b, [], server(), "b", TODAY)).toBe(350);
  });

  it("sends days from this device's last sync, never more than 60 days back", () => {
    expect(firstSendableDay(null, "d1", TODAY)).toBe("2026-10-22");
    expect(firstSendableDay(serverWallet({ devices: { d1: { lastSyncDate: "2026-12-19" } } }), "d1", TODAY)).toBe("2026-12-19");
    expect(firstSendableDay(serverWallet({ devices: { d1: { lastSyncDate: "2026-01-01" } } }), "d1", TODAY)).toBe("2026-10-22");
    const ledger: EarnedLedger = { "2026-10-21": { habit: 5 }, "2026-10-22": { habit: 6 }, "2026-12-22": { habit: 7 } };
    expect(uncountedDays(ledger, null, "d1", TODAY)).toEqual({ "2026-10-22": 6 });
  });
});

describe("the displayed balance", () => {
  it.each([
    ["the server's balance alone", 120, {}, [], 120],
    ["plus uncounted beans", 120, { [TODAY]: { habit: 30 } }, [], 150],
    ["plus pending bonuses", 120, {}, [{ type: "milestone", id: "k1", day: TODAY, coins: 25 }], 145],
    ["both", 0, { [TODAY]: { habit: 400 } }, [{ type: "floor-bribe", round: 1, day: TODAY, coins: 17 }], 367],
  ] as const)("%s", (_name, balance, ledger, bonuses, expected) => {
    expect(displayedBalance(ledger, bonuses, serverWallet({ economy: { balance } }), "d1", TODAY)).toBe(expected);
  });
});

describe("the ledger", () => {
  it("books grants and refunds per source, never below 0, and drops empty entries", () => {
    let ledger: EarnedLedger = {};
    ledger = bookInLedger(ledger, TODAY, "habit", 10);
    ledger = bookInLedger(ledger, TODAY, "focus", 4);
    ledger = bookInLedger(ledger, TODAY, "habit", -3);
    expect(ledger).toEqual({ [TODAY]: { habit: 7, focus: 4 } });
    ledger = bookInLedger(ledger, TODAY, "focus", -9);
    ledger = bookInLedger(ledger, TODAY, "habit", -7);
    expect(ledger).toEqual({});
  });
});
