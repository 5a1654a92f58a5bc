import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastsAtom } from "../../app/toasts/toasts";
import { clockAtom, now, setNow } from "../../time";
import { habitLogsAtom, habitsAtom, storedLedgerAtom, streakAtom, walletAtom, catStateAtom, type Habit } from "./documents";
import {
  addHabit,
  archiveHabit,
  deleteArchivedHabit,
  moveHabit,
  restoreHabit,
  setHabitOnPastDay,
  toggleHabitToday,
  updateHabit,
} from "./operations";
import { onReward, setRewardHooks, type Reward } from "./rewards";
import { activeHabitsAtom, dayStreakAtom, notTodayHabitsAtom, todayHabitsAtom } from "./views";
import { freshStores, habit, logs, setClock } from "./testing";
import type { AppJotaiStore } from "../../app/store";

let store: AppJotaiStore;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  store = freshStores();
  setClock("2025-03-03", 10); // a Monday
});

afterEach(() => {
  setNow(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function seed(habits: Habit[]): void {
  store.set(habitsAtom, habits);
}

const coins = () => store.get(walletAtom).coins;

describe("ticking today", () => {
  it("pays 10 beans for each of eight ticks, then nothing once the day's cap is reached", () => {
    seed(Array.from({ length: 8 }, (_, index) => habit(`h${index}`)));
    const paid: number[] = [];
    for (let index = 0; index < 8; index++) {
      const before = coins();
      expect(toggleHabitToday(`h${index}`, store)).toBe("checked");
      paid.push(coins() - before);
    }
    archiveHabit("h0", store);
    const ninth = addHabit({ name: "Ninth", icon: "star", color: "coin", schedule: { type: "daily" } }, store)!;
    const before = coins();
    expect(toggleHabitToday(ninth.id, store)).toBe("checked");

    // The 15 of the all-habits bonus came with the eighth tick.
    expect(paid).toEqual([10, 10, 10, 10, 10, 10, 10, 25]);
    expect(coins() - before).toBe(0);
    expect(store.get(habitLogsAtom).find((log) => log.habitId === ninth.id)?.coins).toBe(0);
  });

  it("refunds a paid tick when it is unticked, which frees the cap for the next tick", () => {
    seed([...Array.from({ length: 8 }, (_, index) => habit(`h${index}`))]);
    for (let index = 0; index < 8; index++) toggleHabitToday(`h${index}`, store);
    archiveHabit("h7", store);
    const ninth = addHabit({ name: "Ninth", icon: "star", color: "coin", schedule: { type: "daily" } }, store)!;
    toggleHabitToday(ninth.id, store); // pays 0: the cap is reached
    const full = coins();

    expect(toggleHabitToday("h1", store)).toBe("unchecked");
    expect(coins()).toBe(full - 10);
    expect(store.get(storedLedgerAtom).habitCoinsPaid).toBe(70);
    toggleHabitToday(ninth.id, store); // unticking a tick that paid nothing gives nothing back
    expect(coins()).toBe(full - 10);
    toggleHabitToday(ninth.id, store);
    expect(coins()).toBe(full);
  });

  it.each([
    ["a log without a coin field refunds 10", 50, undefined, 40],
    ["a refund never takes the wallet below 0", 4, 10, 0],
    ["a tick that paid 0 refunds 0", 50, 0, 50],
  ])("%s", (_, balance, logged, left) => {
    seed([habit("a")]);
    store.set(walletAtom, { coins: balance, lifetimeCoins: 500 });
    store.set(habitLogsAtom, logs("a", ["2025-03-03"], logged));

    expect(toggleHabitToday("a", store)).toBe("unchecked");
    expect(coins()).toBe(left);
    expect(store.get(walletAtom).lifetimeCoins).toBe(500 - (balance - left));
  });

  it("counts a tick at 03:59 for the day before, and one at 04:00 for the new day", () => {
    seed([habit("a"), habit("b")]);
    setClock("2025-03-04", 3, 59);
    toggleHabitToday("a", store);
    setClock("2025-03-04", 4, 0);
    toggleHabitToday("b", store);

    expect(store.get(habitLogsAtom).map((log) => [log.habitId, log.day])).toEqual([
      ["a", "2025-03-03"],
      ["b", "2025-03-04"],
    ]);
  });

  it.each([
    ["an unknown habit", "nope", [habit("a")]],
    ["an archived habit", "a", [{ ...habit("a"), archivedAt: "2025-03-01T10:00:00.000Z" }]],
    ["a locked habit", "a", [{ ...habit("a"), lock: { apps: [] } }]],
  ])("does nothing for %s", (_, id, habits) => {
    seed(habits);
    expect(toggleHabitToday(id, store)).toBeUndefined();
    expect([store.get(habitLogsAtom), coins()]).toEqual([[], 100]);
  });

  it("makes the first tick of the day an active day: affection +10, once, up to its maximum", () => {
    seed([habit("a"), habit("b"), habit("c")]);
    store.set(catStateAtom, (cat) => ({ ...cat, affection: 95 }));
    toggleHabitToday("a", store);
    toggleHabitToday("b", store);
    expect(store.get(catStateAtom).affection).toBe(100);
    setClock("2025-03-04", 10);
    store.set(catStateAtom, (cat) => ({ ...cat, affection: 60 }));
    toggleHabitToday("c", store);
    expect(store.get(catStateAtom).affection).toBe(70);
  });

  it("tells reward listeners and the earnings hook of grants and refunds, and records the streak day", () => {
    seed([habit("a")]);
    const heard: Reward[] = [];
    const booked: number[] = [];
    const stop = onReward((reward) => heard.push(reward));
    const restore = setRewardHooks({ bookEarning: (reward) => booked.push(reward.coins) });
    try {
      toggleHabitToday("a", store);
      toggleHabitToday("a", store);
    } finally {
      stop();
      restore();
    }
    expect(heard.map(({ source, coins: amount, label }) => [source, amount, label])).toEqual([
      ["habit", 10, "Habit a"],
      ["habit", -10, "Habit a"],
    ]);
    expect(heard.every((reward) => /^r\d+$/.test(reward.id)) && heard[0]!.id !== heard[1]!.id).toBe(true);
    expect(booked).toEqual([10, -10]);
    // Unticking leaves the day streak as it was.
    expect(store.get(streakAtom)).toMatchObject({ current: 1, lastActiveDay: "2025-03-03" });
  });
});

describe("the all-habits bonus", () => {
  it.each<[string, Habit[], string[], number]>([
    ["none with only one habit due", [habit("a"), habit("w", { type: "weekly", times: 2 })], ["a"], 10],
    ["15 once both habits due are done", [habit("a"), habit("b")], ["a", "b"], 35],
    ["not twice after unticking and ticking again", [habit("a"), habit("b")], ["a", "b", "b", "b"], 35],
    ["none while one due habit is open", [habit("a"), habit("b")], ["a"], 10],
  ])("%s", (_, habits, ticks, earned) => {
    seed(habits);
    for (const id of ticks) toggleHabitToday(id, store);
    expect(coins() - 100).toBe(earned);
  });
});

describe("a weekly habit", () => {
  it("leaves today's list once its times are done this week, and comes back when a tick is undone", () => {
    seed([habit("w", { type: "weekly", times: 2 })]);
    const listed = () => store.get(todayHabitsAtom).map((entry) => entry.habit.id);
    toggleHabitToday("w", store); // Monday
    setClock("2025-03-04", 10);
    toggleHabitToday("w", store); // Tuesday
    store.set(clockAtom, setClock("2025-03-05", 10)); // Wednesday

    expect([listed(), store.get(notTodayHabitsAtom).map((entry) => entry.id)]).toEqual([[], ["w"]]);
    expect(setHabitOnPastDay("w", "2025-03-04", false, now(), store)).toBe("unchecked");
    expect(listed()).toEqual(["w"]);
  });
});

describe("ticking a past day", () => {
  it("restores the day streak with a late tick for yesterday, and can't go back further than two days", () => {
    seed([habit("a")]);
    setClock("2025-03-01", 10);
    toggleHabitToday("a", store);
    setClock("2025-03-02", 10);
    toggleHabitToday("a", store);
    store.set(clockAtom, setClock("2025-03-04", 10));
    expect(store.get(dayStreakAtom)).toBe(0);

    expect(setHabitOnPastDay("a", "2025-02-28", true, now(), store)).toBeUndefined();
    expect(setHabitOnPastDay("a", "2025-03-03", true, now(), store)).toBe("checked");

    expect(store.get(dayStreakAtom)).toBe(3);
    expect(store.get(habitLogsAtom).map((log) => log.day)).toEqual(["2025-03-01", "2025-03-02", "2025-03-03"]);
  });

  it("pays within that day's cap and doesn't touch today's ledger", () => {
    seed([habit("a"), habit("b")]);
    store.set(habitLogsAtom, [...logs("x", ["2025-03-02"], 75)]);
    toggleHabitToday("b", store);
    const ledger = store.get(storedLedgerAtom);
    const before = coins();

    expect(setHabitOnPastDay("a", "2025-03-02", true, now(), store)).toBe("checked");
    expect(coins() - before).toBe(5);
    expect(store.get(storedLedgerAtom)).toEqual(ledger);
  });

  it("keeps a log made after the untick (the newer tick wins) and removes an older one with a refund", () => {
    seed([habit("a")]);
    store.set(walletAtom, { coins: 50, lifetimeCoins: 50 });
    store.set(habitLogsAtom, logs("a", ["2025-03-02"], 10)); // completed at 20:00 that day
    const tickedAt = Date.parse(store.get(habitLogsAtom)[0]!.completedAt);

    expect(setHabitOnPastDay("a", "2025-03-02", false, tickedAt - 1, store)).toBeUndefined();
    expect(store.get(habitLogsAtom)).toHaveLength(1);
    expect(setHabitOnPastDay("a", "2025-03-02", false, tickedAt + 1, store)).toBe("unchecked");
    expect([store.get(habitLogsAtom), coins()]).toEqual([[], 40]);
  });

  it.each([
    ["already done", true, ["2025-03-02"]],
    ["already open", false, []],
  ])("does nothing when the day is %s", (_, done, days) => {
    seed([habit("a")]);
    store.set(habitLogsAtom, logs("a", days, 10));
    expect(setHabitOnPastDay("a", "2025-03-02", done, now(), store)).toBeUndefined();
    expect(coins()).toBe(100);
  });
});

describe("the habit list", () => {
  const input = { name: "  Read   a  bit ", icon: "book", color: "#AABBCC", schedule: { type: "daily" } } as const;

  it("adds at the end with a normalised name, and refuses a ninth active habit or a bad name", () => {
    for (let index = 0; index < 8; index++) expect(addHabit(input, store)).not.toBeNull();
    const added = store.get(habitsAtom);

    expect(added[0]).toMatchObject({ name: "Read a bit", icon: "book", color: "#AABBCC", archivedAt: null });
    expect(new Set(added.map((entry) => entry.id)).size).toBe(8);
    expect(addHabit(input, store)).toBeNull();
    archiveHabit(added[0]!.id, store);
    expect(addHabit({ ...input, name: "   " }, store)).toBeNull();
    expect(addHabit({ ...input, name: "x".repeat(25) }, store)).toBeNull();
    expect(addHabit(input, store)).not.toBeNull();
  });

  it("brings a habit back only under the limit, and deletes only archived habits, keeping their logs", () => {
    seed([...Array.from({ length: 8 }, (_, index) => habit(`h${index}`))]);
    store.set(habitLogsAtom, logs("h0", ["2025-03-01"]));
    archiveHabit("h0", store);
    addHabit(input, store);

    expect(restoreHabit("h0", store)).toBe(false);
    archiveHabit("h1", store);
    expect(restoreHabit("h0", store)).toBe(true);
    deleteArchivedHabit("h0", store);
    deleteArchivedHabit("h1", store);
    expect(store.get(habitsAtom).map((entry) => entry.id)).not.toContain("h1");
    expect(store.get(habitsAtom).map((entry) => entry.id)).toContain("h0");
    expect(store.get(habitLogsAtom)).toHaveLength(1);
  });

  it("refuses to bring back a locked habit", () => {
    seed([{ ...habit("a"), archivedAt: "2025-03-01T10:00:00.000Z", lock: { apps: ["x"] } }]);
    expect(restoreHabit("a", store)).toBe(false);
  });

  it.each<[string, number, string[]]>([
    ["one up", -1, ["a", "c", "b", "d"]],
    ["past the top, clamped", -9, ["c", "a", "b", "d"]],
    ["one down, over an archived habit the user doesn't see", 1, ["a", "b", "d", "c"]],
    ["past the end, clamped", 5, ["a", "b", "d", "c"]],
  ])("moves a habit %s", (_, delta, order) => {
    seed([habit("a"), habit("b"), habit("c"), { ...habit("x"), archivedAt: "2025-03-01T10:00:00.000Z" }, habit("d")]);
    moveHabit("c", delta, store);
    expect(store.get(activeHabitsAtom).map((entry) => entry.id)).toEqual(order);
    expect(store.get(habitsAtom)[3]!.id).toBe("x");
  });

  it("edits a habit's details, refusing a name that normalises to nothing", () => {
    seed([habit("a")]);
    expect(updateHabit("a", { name: " Walk  the dog ", schedule: { type: "weekly", times: 3 } }, store)).toBe(true);
    expect(updateHabit("a", { name: "  " }, store)).toBe(false);
    expect(store.get(habitsAtom)[0]).toMatchObject({ name: "Walk the dog", schedule: { type: "weekly", times: 3 } });
  });
});

describe("stamp toasts", () => {
  const toasts = () => store.get(toastsAtom).map((toast) => toast.text);

  it("announces the first kept stamp", () => {
    seed([habit("a")]);
    toggleHabitToday("a", store);
    expect(toasts()).toEqual(["Kept once. Paw stamp added."]);
  });

  it("announces a streak stamp and a kept stamp crossed by one tick in a single toast", () => {
    // Six days kept, the last four in a row: today's tick makes seven kept and a run of five.
    seed([habit("a", { type: "daily" }, "2025-02-01")]);
    store.set(habitLogsAtom, logs("a", ["2025-02-20", "2025-02-22", "2025-02-27", "2025-02-28", "2025-03-01", "2025-03-02"]));
    toggleHabitToday("a", store);
    expect(toasts()).toEqual(["Kept 7 times and a 5-day streak. Two paw stamps added."]);
  });

  it("leaves the toast to a keepsake revealed by the same tick", () => {
    seed([habit("a")]);
    const restore = setRewardHooks({ reconcileKeepsakes: () => true });
    try {
      toggleHabitToday("a", store);
    } finally {
      restore();
    }
    expect(toasts()).toEqual([]);
  });
});
