import { describe, expect, it } from "vitest";
import type { PendingBonus } from "./model";
import { noticeOf, rebase, rebaseBonuses, rebaseClaims, rebaseFloor, rebaseInventory, rebaseLedger, rebaseRoom, type ClaimAnswer, type LocalWallet, type RebaseInput } from "./rebase";
import { serverWallet } from "./testing";

const TODAY = "2026-12-21";
const OLD = "1766300000000:0000:abcdef";
const NEW = "1766300000500:0000:abcdef";
const AT = "2026-12-01T10:00:00.000Z";

const milestone: PendingBonus = { type: "milestone", id: "first_week", day: TODAY, coins: 25 };
const floor1: PendingBonus = { type: "floor-bribe", round: 1, day: "2026-12-19", coins: 17 };
const floor2: PendingBonus = { type: "floor-bribe", round: 2, day: TODAY, coins: 11 };

function local(parts: Partial<LocalWallet> = {}): LocalWallet {
  return { ledger: {}, bonuses: [], room: {}, roomClocks: {}, wallet: { coins: 0, lifetimeCoins: 0 }, inventory: {}, claimed: {}, floorBribes: [], ...parts };
}

function input(parts: Partial<RebaseInput> = {}): RebaseInput {
  return { local: local(), server: serverWallet(), deviceId: "d1", today: TODAY, sent: [], imported: null, adopting: false, totalSpentBefore: 0, ownSpending: 0, ...parts };
}

describe("rebase, step by step", () => {
  it("1: takes out what a bootstrap imported and the days that can no longer be sent", () => {
    const ledger = { "2026-10-01": { habit: 9 }, "2026-12-20": { habit: 10, focus: 5 }, [TODAY]: { habit: 3 } };
    expect(rebaseLedger(ledger, { "2026-12-20": { habit: 10, focus: 2 }, [TODAY]: { habit: 3 } }, "2026-10-22")).toEqual({ "2026-12-20": { focus: 3 } });
    expect(rebaseLedger(ledger, null, "2026-12-21")).toEqual({ [TODAY]: { habit: 3 } });
  });

  // A claim lost on the way (offline, a time-out, a busy store) must be sent again; only the
  // server's decision settles it.
  it.each<[ClaimAnswer, boolean]>([
    ["ok", false],
    ["already_done", false],
    ["CLAIM_REFUSED", false],
    ["offline", true],
    ["error", true],
  ])("2: a bonus answered %s stays pending: %s", (answer, stays) => {
    expect(rebaseBonuses([milestone, floor1], [{ bonus: milestone, answer }], null)).toEqual(stays ? [milestone, floor1] : [floor1]);
  });

  it("2: matches bonuses by type, key and day, and drops imported ones", () => {
    const otherDay: PendingBonus = { ...milestone, day: "2026-12-20" };
    expect(rebaseBonuses([milestone, otherDay, floor1], [{ bonus: milestone, answer: "ok" }], [floor1])).toEqual([otherDay]);
  });

  it("3: merges room choices per key by clock, or takes the server's when adopting", () => {
    const server = { wall: { value: "brick", hlc: NEW }, rug: { value: "round", hlc: OLD }, poster: { value: null, hlc: NEW } };
    const room = { wall: "moss", rug: "square", lamp: "tall", poster: "cats" };
    const clocks = { wall: OLD, rug: NEW, poster: OLD };
    expect(rebaseRoom(room, clocks, server, false)).toEqual({
      room: { wall: "brick", rug: "square", lamp: "tall", poster: null },
      roomClocks: { wall: NEW, rug: NEW, poster: NEW },
    });
    expect(rebaseRoom(room, clocks, server, true)).toEqual({
      room: { wall: "brick", rug: "round", poster: null },
      roomClocks: { wall: NEW, rug: OLD, poster: NEW },
    });
  });

  it.each([
    ["the server's balance, uncounted beans and pending bonuses", 100, 10, false, { coins: 100 + 30 + 25, lifetimeCoins: 10 }],
    ["a larger local lifetime stays", 100, 900, false, { coins: 155, lifetimeCoins: 900 }],
    ["adopting lifts the lifetime to the balance", 100, 10, true, { coins: 155, lifetimeCoins: 155 }],
  ])("4: the wallet from %s", (_name, balance, lifetime, adopting, wallet) => {
    const result = rebase(
      input({
        local: local({ ledger: { [TODAY]: { habit: 30 } }, bonuses: [milestone], wallet: { coins: 0, lifetimeCoins: lifetime } }),
        server: serverWallet({ economy: { balance } }),
        adopting,
      }),
    );
    expect(result.local.wallet).toEqual(wallet);
  });

  it("5: keeps a local count at least the server's, else takes the server's with the local date", () => {
    const mine = { "wall@moss": { count: 2, acquiredAt: AT }, "rug@round": { count: 1, acquiredAt: AT }, "lamp@tall": { count: 1, acquiredAt: AT } };
    const theirs = { "wall@moss": { count: 1 }, "rug@round": { count: 3 }, "desk@oak": { count: 1, acquiredAt: "2026-11-02T08:00:00.000Z" }, "bad@x": { count: 0 } };
    expect(rebaseInventory(mine, theirs, "2026-12-21T09:00:00.000Z")).toEqual({
      "wall@moss": { count: 2, acquiredAt: AT },
      "rug@round": { count: 3, acquiredAt: AT },
      "lamp@tall": { count: 1, acquiredAt: AT },
      "desk@oak": { count: 1, acquiredAt: "2026-11-02T08:00:00.000Z" },
    });
  });

  it("6: the union of claimed keepsakes, with the server's days", () => {
    expect(rebaseClaims({ a: "2026-12-21T10:00:00.000Z", b: "2026-12-20T10:00:00.000Z" }, { a: "2026-12-21", c: "2026-12-18" })).toEqual({
      a: "2026-12-21T10:00:00.000Z",
      b: "2026-12-20T10:00:00.000Z",
      c: "2026-12-18T12:00:00.000Z",
    });
    expect(rebaseClaims({ a: "2026-12-21T10:00:00.000Z" }, { a: "2026-12-15" })).toEqual({ a: "2026-12-15T12:00:00.000Z" });
  });

  it.each([
    ["the server's days alone", ["2026-12-10"], [], [], ["2026-12-10"]],
    ["a pending next round with the local day", ["2026-12-10"], ["2026-12-10", "2026-12-20"], [floor2], ["2026-12-10", "2026-12-20"]],
    ["a pending next round with its own day", [], [], [floor2, floor1], ["2026-12-19", TODAY]],
    ["a pending round that isn't next", [], [], [floor2], []],
    ["never past three", ["a", "b", "c"], [], [{ ...floor1, round: 4 }], ["a", "b", "c"]],
  ] as const)("7: floor rounds from %s", (_name, server, localDays, bonuses, expected) => {
    expect(rebaseFloor(server, localDays, bonuses as readonly PendingBonus[], 3)).toEqual(expected);
  });

  it.each([
    ["none when adopting", { adopting: true }, null],
    ["none after a bootstrap", { bootstrapped: true }, null],
    ["none before the server's spending is known", { totalSpentBefore: null }, null],
    ["none when the balance didn't drop", { shownAfter: 100 }, null],
    ["none when only this device spent", { shownAfter: 60, ownSpending: 40, totalSpentAfter: 40 }, null],
    ["spent elsewhere", { shownAfter: 60, totalSpentAfter: 40 }, { kind: "spent-elsewhere", beans: 40 }],
    ["spent here and elsewhere", { shownAfter: 30, ownSpending: 40, totalSpentAfter: 70 }, { kind: "spent-elsewhere", beans: 30 }],
    ["adjusted without spending", { shownAfter: 60 }, { kind: "adjusted" }],
  ] as const)("8: the notice: %s", (_name, parts, expected) => {
    const base = { adopting: false, bootstrapped: false, totalSpentBefore: 0, totalSpentAfter: 0, shownBefore: 100, shownAfter: 100, ownSpending: 0 };
    expect(noticeOf({ ...base, ...parts })).toEqual(expected);
  });
});

describe("rebase, whole", () => {
  it("a purchase on the other device is told with its beans", () => {
    const result = rebase(
      input({
        local: local({ wallet: { coins: 200, lifetimeCoins: 200 } }),
        server: serverWallet({ economy: { balance: 150, totalSpent: 50 }, inventory: { "wall@moss": { count: 1, acquiredAt: AT } } }),
        totalSpentBefore: 0,
      }),
    );
    expect(result.notice).toEqual({ kind: "spent-elsewhere", beans: 50 });
    expect(result.local.inventory["wall@moss"]).toEqual({ count: 1, acquiredAt: AT });
  });

  it("a claim that didn't reach the server keeps its beans shown", () => {
    const result = rebase(
      input({ local: local({ bonuses: [milestone], wallet: { coins: 125, lifetimeCoins: 125 } }), server: serverWallet({ economy: { balance: 100 } }), sent: [{ bonus: milestone, answer: "offline" }] }),
    );
    expect(result.local.bonuses).toEqual([milestone]);
    expect(result.local.wallet.coins).toBe(125);
    expect(result.notice).toBeNull();
  });
});
