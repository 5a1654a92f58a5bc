import { atom } from "jotai/vanilla";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { purchaseGatewayAtom, serverClaimsLoadedAtom, type PurchaseAnswer, type PurchaseGateway } from "../../app/plugs";
import type { AppJotaiStore } from "../../app/store";
import { setLanguage } from "../../i18n";
import { addDays, setNow, type DayKey } from "../../time";
import { catLineAtom } from "../cat/view/catLine";
import { catStateAtom } from "../cat/documents";
import {
  DEFAULT_STREAK,
  NO_FOCUS,
  focusTotalsSourceAtom,
  grantReward,
  habitsAtom,
  onReward,
  setRewardHooks,
  streakAtom,
  toggleHabitToday,
  walletAtom,
  type Reward,
} from "../habits";
import { daysFrom, freshStores, habit, setClock } from "../habits/testing";
import { settingsAtom } from "../settings";
import { catalogSourceAtom } from "./builtIn";
import { parseCatalog } from "./catalog";
import { inventoryAtom, milestonesAtom, roomChoicesAtom } from "./documents";
import { lockedKeepsakes } from "./keepsakes";
import {
  applyTheme,
  buyRoomOption,
  buyTheme,
  cloudWalletAtom,
  keepsakeRevealsAtom,
  markThemeUsed,
  noteWidgetAdded,
  payFloorBribe,
  pickRoomOption,
  raiseTogetherDays,
  reconcileAfterReward,
  reconcileMilestones,
  recordMilestoneEvent,
} from "./operations";
import { catalogAtom } from "./builtIn";

let store: AppJotaiStore;
let stopHooks: () => void;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  setLanguage("en");
  store = freshStores();
  store.set(cloudWalletAtom, false);
  setClock("2025-03-03", 10);
  stopHooks = setRewardHooks({ reconcileKeepsakes: reconcileAfterReward });
});

afterEach(() => {
  stopHooks();
  setNow(null);
  vi.restoreAllMocks();
});

/** Active days from focus sessions alone, so that no habit keepsake joins in. */
function activeOn(days: readonly DayKey[]): void {
  store.set(focusTotalsSourceAtom, atom({ ...NO_FOCUS, activeDays: new Set(days) }));
}

function own(...ids: string[]): void {
  store.set(inventoryAtom, { items: Object.fromEntries(ids.map((id) => [id, { count: 1, acquiredAt: "2025-01-01T00:00:00.000Z" }])) });
}

function snapshot() {
  return {
    choices: store.get(roomChoicesAtom),
    inventory: store.get(inventoryAtom),
    wallet: store.get(walletAtom),
    cat: store.get(catStateAtom),
    milestones: store.get(milestonesAtom),
  };
}

describe("picking a piece", () => {
  it.each<[string, "poster" | "sofa" | "art", string | null, boolean]>([
    ["the default on a layer that can't be emptied", "sofa", null, true],
    ["the default on a take-out layer", "poster", null, true],
    ["none on a take-out layer", "poster", "none", true],
    ["none on a layer that always shows a piece", "sofa", "none", false],
    ["a piece not owned", "art", "moon", false],
    ["a piece the catalogue doesn't have", "art", "unicorn", false],
    ["an owned piece", "art", "cat", true],
  ])("%s", (_case, layer, piece, applied) => {
    own("art@cat");
    store.set(roomChoicesAtom, { sofa: "cloud", art: "fern", poster: "black" });
    const before = snapshot();
    expect(pickRoomOption(layer, piece, store)).toBe(applied);
    const after = snapshot();
    if (!applied) expect(after).toEqual(before);
    else expect(after.choices[layer]).toBe(piece ?? undefined);
  });

  it("makes the cat curious and fonder when a piece is placed, and has it say so", () => {
    own("art@cat");
    const at = setClock("2025-03-03", 11);
    const fondness = store.get(catStateAtom).affection;
    pickRoomOption("art", "cat", store);
    expect([store.get(catStateAtom).affection - fondness, store.get(catStateAtom).lastRoomEditAt]).toEqual([3, at]);
    expect(store.get(catLineAtom)?.key).toBe("cat.line.roomEdit");
  });
});

describe("buying a piece without cloud sync", () => {
  it("can't buy a 120-bean print with 100 beans, and can once 20 more are earned", async () => {
    const before = snapshot();
    expect(await buyRoomOption("art@cat", store)).toEqual({
      ok: false,
      reason: "insufficient-coins",
      shortBy: 20,
      message: "20 more beans and it's yours.",
    });
    expect(snapshot()).toEqual(before);

    grantReward({ coins: 20, source: "habit", label: "Walk" }, { store });
    const bought = await buyRoomOption("art@cat", store);
    expect(bought).toEqual({ ok: true, claimed: ["first_purchase"] });
    // The price comes off the balance only; the first buy's keepsake pays 30 on top.
    expect(store.get(walletAtom)).toEqual({ coins: 30, lifetimeCoins: 150 });
    expect([store.get(roomChoicesAtom).art, store.get(inventoryAtom).items["art@cat"]?.count]).toEqual(["cat", 1]);
  });

  it.each<[string, string, string]>([
    ["a piece already owned", "art@cat", "Already yours. It's in your room."],
    ["a piece that comes with a keepsake", "wall@moss", "This can't be bought right now."],
    ["a piece the catalogue doesn't have", "art@unicorn", "This can't be bought right now."],
    ["an archived piece", "art@moon", "This can't be bought right now."],
  ])("refuses %s and changes nothing", async (_case, id, message) => {
    const document = JSON.parse(JSON.stringify(store.get(catalogSourceAtom)));
    document.options = document.options.map((option: { id: string }) => (option.id === "art@moon" ? { ...option, status: "archived" } : option));
    const parsed = parseCatalog({ ...document, schemaVersion: 2 });
    if (!parsed.ok) throw new Error(parsed.reason);
    store.set(catalogSourceAtom, parsed.catalog);
    own("art@cat");
    store.set(walletAtom, { coins: 1000, lifetimeCoins: 1000 });
    const before = snapshot();
    const result = await buyRoomOption(id, store);
    expect(result.ok ? null : result.message).toBe(message);
    expect(snapshot()).toEqual(before);
  });
});

describe("buying a piece with cloud sync on", () => {
  function gateway(answer: PurchaseAnswer | Promise<PurchaseAnswer>): PurchaseGateway & { calls: unknown[][] } {
    const calls: unknown[][] = [];
    return {
      calls,
      purchase: (...args) => {
        calls.push(args);
        return Promise.resolve(answer);
      },
    };
  }

  beforeEach(() => {
    store.set(cloudWalletAtom, true);
    store.set(serverClaimsLoadedAtom, true);
  });

  it.each<[PurchaseAnswer, string | null, number]>([
    [{ status: "ok" }, null, 0],
    [{ status: "short", shortBy: 35 }, "35 more beans and it's yours.", 35],
    [{ status: "owned" }, "Already yours. It's in your room.", 0],
    [{ status: "price-changed" }, "The price just changed. Take another look.", 0],
    [{ status: "unavailable" }, "This can't be bought right now.", 0],
    [{ status: "offline" }, "Buying needs a connection. Your beans are safe.", 0],
    [{ status: "failed" }, "Couldn't reach the shop. Try again in a moment.", 0],
  ])("asks the server and maps %j to its outcome, spending nothing here", async (answer, message, shortBy) => {
    const shop = gateway(answer);
    store.set(purchaseGatewayAtom, shop);
    const result = await buyRoomOption("sofa@velvet", store);
    expect(shop.calls).toEqual([["sofa@velvet", 750]]);
    expect(result.ok ? null : result.message).toBe(message);
    if (!result.ok) expect(result.shortBy).toBe(shortBy);
    expect(store.get(walletAtom).coins).toBe(answer.status === "ok" ? 130 : 100);
    expect(store.get(inventoryAtom).items["sofa@velvet"] !== undefined).toBe(answer.status === "ok");
  });

  it("says the shop is unavailable while no gateway is installed", async () => {
    const result = await buyRoomOption("art@cat", store);
    expect(result.ok ? null : result.reason).toBe("unavailable");
  });

  it("sends nothing for a second buy while the first is on its way", async () => {
    let answer!: (value: PurchaseAnswer) => void;
    const shop = gateway(new Promise<PurchaseAnswer>((resolve) => (answer = resolve)));
    store.set(purchaseGatewayAtom, shop);
    const first = buyRoomOption("art@cat", store);
    const second = await buyRoomOption("art@moon", store);
    answer({ status: "ok" });
    expect([second.ok ? null : second.reason, (await first).ok, shop.calls.length]).toEqual(["busy", true, 1]);
  });
});

describe("themes", () => {
  it("applies a free theme through the appearance and remembers it, the default as no choice", async () => {
    expect(await buyTheme("midnight-loft", true, store)).toEqual({ ok: true, claimed: [] });
    expect([store.get(settingsAtom).appearance, store.get(roomChoicesAtom).theme]).toEqual(["dark", "midnight-loft"]);
    expect(applyTheme("sage-morning", store)).toBe(true);
    expect([store.get(settingsAtom).appearance, store.get(roomChoicesAtom).theme]).toEqual(["light", undefined]);
    expect(store.get(milestonesAtom).counters.themesUsed).toEqual(["midnight-loft", "sage-morning"]);
    expect(applyTheme("neon-attic", store)).toBe(false);
  });
});

describe("reconciling keepsakes", () => {
  it("claims thirty active days with its beans and the moss walls, which can then be picked", () => {
    activeOn(daysFrom("2025-01-01", 30));
    expect(pickRoomOption("wall", "moss", store)).toBe(false);
    expect(reconcileMilestones(store)).toEqual(["days_7", "days_30"]);
    expect(store.get(walletAtom)).toEqual({ coins: 230, lifetimeCoins: 230 });
    expect(Object.keys(store.get(inventoryAtom).items)).toEqual(["wall@moss"]);
    expect(pickRoomOption("wall", "moss", store)).toBe(true);
    expect(store.get(keepsakeRevealsAtom)).toEqual(["days_7", "days_30"]);
    // Nothing left to claim: a second pass pays nothing.
    expect([reconcileMilestones(store), store.get(walletAtom).coins]).toEqual([[], 230]);
  });

  it("claims nothing with cloud sync on until the server's claims have loaded", () => {
    store.set(cloudWalletAtom, true);
    activeOn(daysFrom("2025-01-01", 7));
    expect([reconcileMilestones(store), store.get(walletAtom).coins]).toEqual([[], 100]);
    store.set(serverClaimsLoadedAtom, true);
    expect(reconcileMilestones(store)).toEqual(["days_7"]);
  });

  it("puts back a keepsake's piece that went missing, dated by the claim, without paying again", () => {
    store.set(milestonesAtom, (milestones) => ({ ...milestones, claimed: { days_30: "2025-02-01T09:00:00.000Z", days_7: "2025-01-08T09:00:00.000Z" } }));
    activeOn(daysFrom("2025-01-01", 30));
    expect(reconcileMilestones(store)).toEqual([]);
    expect([store.get(inventoryAtom).items["wall@moss"], store.get(walletAtom).coins]).toEqual([
      { count: 1, acquiredAt: "2025-02-01T09:00:00.000Z" },
      100,
    ]);
  });

  it.each<[string, DayKey, boolean, boolean]>([
    ["three active days before the window", "2026-11-20", false, false],
    ["three active days inside it", "2026-11-24", true, true],
    ["two inside and one after", "2026-12-23", false, false],
  ])("counts only the window's days for the event keepsake: %s", (_case, first, claimed, listedAfter) => {
    setClock("2026-12-27", 10);
    activeOn(daysFrom(first, 3));
    expect(reconcileMilestones(store).includes("launch_2026")).toBe(claimed);
    // Once the window is over, the event keepsake stays listed only where it was found.
    const resolved = store.get(catalogAtom);
    const { claimed: found } = store.get(milestonesAtom);
    expect(found.launch_2026 !== undefined).toBe(listedAfter);
    expect(lockedKeepsakes(resolved, found, "2026-12-27").some((keepsake) => keepsake.id === "launch_2026")).toBe(false);
    expect(lockedKeepsakes(resolved, {}, "2026-12-01").some((keepsake) => keepsake.id === "launch_2026")).toBe(true);
  });

  it("keeps the first habit's claim and its 50 beans when the tick is taken back", () => {
    store.set(habitsAtom, [habit("h-1")]);
    const heard: Reward[] = [];
    const stop = onReward((reward) => heard.push(reward));
    expect(toggleHabitToday("h-1", store)).toBe("checked");
    expect(toggleHabitToday("h-1", store)).toBe("unchecked");
    stop();
    expect(Object.keys(store.get(milestonesAtom).claimed)).toEqual(["first_habit"]);
    expect(store.get(walletAtom).coins).toBe(150);
    // Paid once, though the tick's grant and refund each reconciled.
    expect(heard.filter((reward) => reward.source === "milestone").map((reward) => [reward.keepsakeId, reward.coins])).toEqual([["first_habit", 50]]);
  });

  it("books keepsake beans as a bonus, not as the day's earnings, and leaves the streak alone", () => {
    const booked: string[] = [];
    const stop = setRewardHooks({
      bookEarning: (reward) => booked.push(`earning ${reward.coins}`),
      bookBonus: (reward, bonus) => booked.push(`bonus ${reward.coins} ${JSON.stringify(bonus)}`),
    });
    activeOn(daysFrom("2025-01-01", 7));
    reconcileMilestones(store);
    stop();
    expect(booked).toEqual(['bonus 30 {"type":"milestone","id":"days_7"}']);
    expect(store.get(streakAtom)).toEqual(DEFAULT_STREAK);
  });

  it.each<[string, () => unknown, string]>([
    ["a poster edit", () => recordMilestoneEvent("textEdits", store), "first_text"],
    ["a share", () => recordMilestoneEvent("shares", store), "first_share"],
    ["a first desktop widget", () => recordMilestoneEvent("widgetAdded", store), "widget_added"],
  ])("claims the keepsake of %s", (_case, act, id) => {
    act();
    expect(Object.keys(store.get(milestonesAtom).claimed)).toEqual([id]);
  });

  it("counts the first desktop widget once", () => {
    expect([noteWidgetAdded(store), noteWidgetAdded(store), store.get(walletAtom).coins]).toEqual([["widget_added"], [], 130]);
  });

  it("keeps the larger count of days together per group and counts each theme once", () => {
    raiseTogetherDays({ a: 3, b: 2 }, store);
    raiseTogetherDays({ a: 1, b: 5 }, store);
    markThemeUsed("midnight-loft", store);
    markThemeUsed("midnight-loft", store);
    const { counters } = store.get(milestonesAtom);
    expect([counters.togetherByGroup, counters.themesUsed]).toEqual([{ a: 3, b: 5 }, ["midnight-loft"]]);
  });
});

describe("the floor note's beans", () => {
  it("pays 17, nothing more that day, then 11, then 7, then never again", () => {
    const heard: Reward[] = [];
    const stop = onReward((reward) => heard.push(reward));
    const paid: (number | null)[] = [];
    for (const [day, tries] of [["2025-03-03", 2], ["2025-03-04", 1], ["2025-03-05", 1], ["2025-03-06", 1], ["2025-03-09", 1]] as const) {
      setClock(day, 15);
      for (let i = 0; i < tries; i++) paid.push(payFloorBribe(undefined, store));
    }
    stop();
    expect(paid).toEqual([17, null, 11, 7, null, null]);
    expect(store.get(walletAtom)).toEqual({ coins: 135, lifetimeCoins: 135 });
    expect(store.get(milestonesAtom).floorBribes).toEqual(["2025-03-03", "2025-03-04", "2025-03-05"]);
    expect(heard.map((reward) => [reward.label, reward.floorRound])).toEqual([
      ["Found under the floor.", { round: 1, day: "2025-03-03" }],
      ["Found under the floor.", { round: 2, day: "2025-03-04" }],
      ["Found under the floor.", { round: 3, day: "2025-03-05" }],
    ]);
    expect(store.get(streakAtom)).toEqual(DEFAULT_STREAK);
  });

  it("pays nothing on a day the clock turned back to", () => {
    setClock("2025-03-05", 15);
    payFloorBribe(undefined, store);
    setClock(addDays("2025-03-05", -1), 15);
    expect(payFloorBribe(undefined, store)).toBeNull();
  });
});
