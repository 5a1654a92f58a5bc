import { describe, expect, it } from "vitest";
import type { PendingBonus } from "./model";
import { MAX_ROUND_REQUESTS, planRound, type RoundInput } from "./roundPlan";
import { serverWallet } from "./testing";

const TODAY = "2026-12-21";
const HLC_A = "1766300000000:0000:abcdef";
const HLC_B = "1766300000500:0000:abcdef";

function input(parts: Partial<RoundInput> = {}): RoundInput {
  return {
    userId: "u1",
    deviceId: "d1",
    today: TODAY,
    server: serverWallet(),
    ledger: {},
    bonuses: [],
    owned: {},
    unlockedByKeepsake: (id) => id.startsWith("shelf@"),
    refusedItems: new Set(),
    room: {},
    roomClocks: {},
    profile: { catName: "Miso", theme: "sage-morning" },
    lastProfile: { catName: "Miso", theme: "sage-morning" },
    profileAt: 1_766_300_000_000,
    ...parts,
  };
}

describe("a round's plan", () => {
  it("asks in order: earn, claims, pieces, room, profile", () => {
    const plan = planRound(
      input({
        ledger: { [TODAY]: { habit: 400 }, "2026-12-20": { focus: 10 } },
        bonuses: [{ type: "milestone", id: "first_week", day: TODAY, coins: 25 }, { type: "floor-bribe", round: 1, day: TODAY, coins: 17 }],
        owned: { "shelf@plant": 1, "wall@moss": 1 },
        room: { wall: "moss" },
        roomClocks: { wall: HLC_B },
        server: serverWallet({ room: { wall: { value: "plain", hlc: HLC_A } } }),
        lastProfile: null,
      }),
    );
    expect(plan.leftover).toBe(false);
    expect(plan.requests.map((request) => ("opId" in request ? `${request.type} ${request.opId}` : request.type))).toEqual([
      "earn",
      "claim bonus:u1:milestone:first_week:2026-12-21",
      "claim bonus:u1:floor-bribe:1:2026-12-21",
      "claim item:u1:shelf@plant",
      "room.set",
      "profile.set",
    ]);
    expect(plan.requests[0]!.data).toEqual({ days: { "2026-12-20": 10, [TODAY]: 400 }, clientToday: TODAY });
    expect(plan.requests[1]!.data).toEqual({ kind: "milestone", key: "first_week", day: TODAY });
    expect(plan.requests[2]!.data).toEqual({ kind: "floor-bribe", key: 1, day: TODAY });
    expect(plan.requests[4]!.data).toEqual({ key: "wall", value: "moss", hlc: HLC_B });
    expect(plan.requests[5]!.data).toEqual({ fields: { catName: "Miso", theme: "sage-morning" }, at: 1_766_300_000_000 });
  });

  it.each([
    ["a day already counted", { ledger: { [TODAY]: { habit: 40 } }, server: serverWallet({ economy: { dailyEarned: { [TODAY]: 40 }, dailyByDevice: { [TODAY]: { d1: 40 } } } }) }],
    ["a piece the server has", { owned: { "shelf@plant": 1 }, server: serverWallet({ inventory: { "shelf@plant": { count: 1 } } }) }],
    ["a piece the server refused", { owned: { "shelf@plant": 1 }, refusedItems: new Set(["shelf@plant"]) }],
    ["a bought piece", { owned: { "wall@moss": 1 } }],
    ["a room choice the server has newer", { roomClocks: { wall: HLC_A }, server: serverWallet({ room: { wall: { value: "x", hlc: HLC_B } } }) }],
    ["the profile as last sent", {}],
    ["a request id too long", { bonuses: [{ type: "milestone", id: "k".repeat(120), day: TODAY, coins: 1 }] as PendingBonus[] }],
  ])("sends nothing for %s", (_name, parts: Partial<RoundInput>) => {
    expect(planRound(input(parts)).requests).toEqual([]);
  });

  it("sends at most ten requests and says when more is left", () => {
    const bonuses: PendingBonus[] = Array.from({ length: 12 }, (_, i) => ({ type: "milestone", id: `k${i}`, day: TODAY, coins: 5 }));
    const plan = planRound(input({ bonuses }));
    expect(plan.requests).toHaveLength(MAX_ROUND_REQUESTS);
    expect(plan.leftover).toBe(true);
    const exactly = planRound(input({ bonuses: bonuses.slice(0, 9), roomClocks: { wall: HLC_A } }));
    expect(exactly.requests.at(-1)!.type).toBe("room.set");
    expect(exactly.leftover).toBe(false);
  });

  it("sends a reset layer as null", () => {
    const plan = planRound(input({ roomClocks: { poster: HLC_B } }));
    expect(plan.requests).toEqual([{ type: "room.set", data: { key: "poster", value: null, hlc: HLC_B } }]);
  });
});
