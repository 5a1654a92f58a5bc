import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppJotaiStore } from "../../app/store";
import { setNow } from "../../time";
import { DEFAULT_STREAK, streakAtom, walletAtom } from "./documents";
import { grantReward, onReward, type Reward } from "./rewards";
import { freshStores, setClock } from "./testing";

let store: AppJotaiStore;
let clock: number;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  store = freshStores();
  clock = setClock("2025-03-03", 10);
});

afterEach(() => {
  setNow(null);
  vi.restoreAllMocks();
});

describe("granting a reward", () => {
  it.each<[number, number]>([
    [12.9, 12],
    [0.9, 0],
    [0, 0],
    [-5, 0],
  ])("pays whole beans: %d gives %d", (coins, paid) => {
    const reward = grantReward({ coins, source: "focus", label: "Focus" }, { store });
    expect(store.get(walletAtom)).toEqual({ coins: 100 + paid, lifetimeCoins: 100 + paid });
    expect(reward?.coins ?? 0).toBe(paid);
    // Nothing paid, nothing active: the day streak only moves with a real grant.
    expect(store.get(streakAtom).current).toBe(paid > 0 ? 1 : 0);
  });

  it("leaves the streak alone for beans that don't count for it", () => {
    grantReward({ coins: 17, source: "floor", label: "Found under the floor.", countsForStreak: false }, { store });
    expect([store.get(walletAtom).coins, store.get(streakAtom)]).toEqual([117, DEFAULT_STREAK]);
  });

  it("numbers rewards with a running count and stamps them with the time", () => {
    const heard: Reward[] = [];
    const stop = onReward((reward) => heard.push(reward));
    grantReward({ coins: 1, source: "habit", label: "a" }, { store });
    grantReward({ coins: 2, source: "habit", label: "b" }, { store });
    stop();
    grantReward({ coins: 3, source: "habit", label: "c" }, { store });
    const [first, second] = heard.map((reward) => Number(reward.id.slice(1)));
    expect([heard.length, second! - first!, heard[0]!.at, heard[0]!.id.startsWith("r")]).toEqual([2, 1, clock, true]);
  });
});
