import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppJotaiStore } from "../../app/store";
import { resetIdCounters } from "../../ids";
import { setNow } from "../../time";
import { catStateAtom, habitLogsAtom, habitsAtom, onReward, storedLedgerAtom, streakAtom, walletAtom, type Reward } from "../habits";
import { focusCurrentAtom, focusHistoryAtom, focusPrefsAtom, focusRunAtom } from "./documents";
import {
  addTimeAway,
  cancelFocus,
  completeFocus,
  focusAnnouncementAtom,
  focusResultAtom,
  pauseFocus,
  reconcileFocus,
  restartFocus,
  resumeFocus,
  setFinishAfterRound,
  setFocusOutcome,
  settleWatchFocus,
  startFocus,
  startNextRound,
  startOverFocus,
  startSet,
} from "./engine";
import { MINUTE, SECOND, at, finished, freshStores, habit } from "./testing";

const DAY = "2025-03-03";
const T0 = at(DAY, 9);
let store: AppJotaiStore;
let clock = T0;

function setTime(time: number): void {
  clock = time;
  setNow(time);
}
const later = (ms: number) => setTime(clock + ms);
const coins = () => store.get(walletAtom).coins;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  store = freshStores();
  resetIdCounters();
  setTime(T0);
  store.set(habitsAtom, [{ ...habit("h-read"), name: "Read" }]);
});

afterEach(() => {
  setNow(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("a single session", () => {
  it("starts once, remembers its length, and gives back the running one on a second start", () => {
    const session = startFocus({ minutes: 30, intent: "  Thesis chapter  " }, store)!;
    expect(session).toMatchObject({ plannedMinutes: 30, intent: "Thesis chapter", startedAt: T0, status: "running" });
    expect(store.get(focusPrefsAtom).lastPresetMinutes).toBe(30);
    later(MINUTE);
    expect(startFocus({ minutes: 60 }, store)).toEqual(session);
    expect(startSet({ roundMinutes: 25 }, store)).toBeNull();
  });

  it("starts a link's free length as given and doesn't make it the picker's length", () => {
    expect(startFocus({ minutes: 37, exactMinutes: true }, store)?.plannedMinutes).toBe(37);
    expect(store.get(focusPrefsAtom).lastPresetMinutes).toBe(25);
  });

  it("moves the end by the pause: paused at minute 10 of 25 and resumed 3 minutes later, it ends at 28", () => {
    startFocus({ minutes: 25 }, store);
    later(10 * MINUTE);
    pauseFocus(store);
    later(3 * MINUTE);
    resumeFocus(store);
    setTime(T0 + 28 * MINUTE - 1);
    expect(reconcileFocus(store).completed).toBeNull();
    later(1);
    const { completed } = reconcileFocus(store);
    expect(completed?.session).toMatchObject({ endedAt: T0 + 28 * MINUTE, status: "completed", pausedMs: 3 * MINUTE });
    expect(completed?.reward).toEqual({ coins: 35, bonus: 10, capped: false });
  });

  it.each([
    ["ran its course", (_store: AppJotaiStore): void => {}, true],
    ["was saved after a 10-minute pause", (s: AppJotaiStore) => pauseFocus(s), false],
  ] as const)("ticks the linked habit only when the session %s", (_, during, ticks) => {
    startFocus({ minutes: 25, habitId: "h-read" }, store);
    later(5 * MINUTE);
    during(store);
    later(60 * MINUTE);
    const { completed } = reconcileFocus(store);
    expect(completed?.session?.pausedOut).toBe(!ticks);
    expect(completed?.habitTicked).toBe(ticks ? "Read" : null);
    expect(store.get(habitLogsAtom).map((log) => log.habitId)).toEqual(ticks ? ["h-read"] : []);
  });

  it("doesn't tick a habit that is already done today, which would untick it", () => {
    store.set(habitLogsAtom, [{ habitId: "h-read", day: DAY, completedAt: new Date(T0).toISOString(), coins: 10 }]);
    startFocus({ minutes: 25, habitId: "h-read" }, store);
    later(25 * MINUTE);
    expect(reconcileFocus(store).completed?.habitTicked).toBeNull();
    expect(store.get(habitLogsAtom)).toHaveLength(1);
  });

  it("pays two 5 min 30 s sessions 5, then 6 + 10, through a grant that tells its listeners why", () => {
    const rewards: Reward[] = [];
    const stop = onReward((reward) => rewards.push(reward));
    const start = coins();
    for (const end of [completeFocus, cancelFocus]) {
      startFocus({ minutes: 25 }, store);
      later(5 * MINUTE + 30 * SECOND);
      end(store);
      later(MINUTE);
    }
    stop();
    expect(coins() - start).toBe(21);
    expect(rewards.map(({ source, coins: paid, label, details }) => ({ source, paid, label, details }))).toEqual([
      { source: "focus", paid: 5, label: "5 min focus", details: { minutes: 5, minutesToday: 5, dayBonus: false, capped: false, status: "completed" } },
      { source: "focus", paid: 16, label: "5 min focus", details: { minutes: 5, minutesToday: 11, dayBonus: true, capped: false, status: "left" } },
    ]);
  });

  it("leaves no trace of 50 seconds", () => {
    const start = coins();
    startFocus({ minutes: 25, habitId: "h-read" }, store);
    later(50 * SECOND);
    const record = completeFocus(store);
    expect(record).toMatchObject({ counted: false, reward: { coins: 0 }, habitTicked: null });
    expect(store.get(focusHistoryAtom)).toEqual([]);
    expect(store.get(focusCurrentAtom)).toBeNull();
    expect(coins()).toBe(start);
    expect(store.get(streakAtom).lastActiveDay).toBeNull();
  });

  it("makes the day active once a session completes, even when the cap left nothing to pay", () => {
    store.set(focusHistoryAtom, [finished(DAY, 120 * MINUTE, { coinsEarned: 120, bonusEarned: 10 }, 5)]);
    const affection = store.get(catStateAtom).affection;
    startFocus({ minutes: 25 }, store);
    later(25 * MINUTE);
    expect(reconcileFocus(store).completed?.reward).toEqual({ coins: 0, bonus: 0, capped: true });
    expect(store.get(streakAtom).lastActiveDay).toBe(DAY);
    expect(store.get(storedLedgerAtom).activeDayPaid).toBe(true);
    expect(store.get(catStateAtom).affection).toBe(affection + 10);
  });

  it("starts over with the same length, intention and habit, keeping what was sat", () => {
    startFocus({ minutes: 40, intent: "Slides", habitId: "h-read" }, store);
    later(12 * MINUTE);
    const result = startOverFocus({}, store)!;
    expect(result.kept).toEqual({ coins: 22, bonus: 10, capped: false });
    expect(result.session).toMatchObject({ plannedMinutes: 40, intent: "Slides", habitId: "h-read", startedAt: clock });
    expect(store.get(habitLogsAtom)).toEqual([]);
    expect(store.get(streakAtom).lastActiveDay).toBe(DAY);
    expect(store.get(storedLedgerAtom).activeDayPaid).toBe(false);
  });

  it("restarts into a set, keeping the beans of the session it ends", () => {
    startFocus({ minutes: 25 }, store);
    later(8 * MINUTE);
    expect(restartFocus({ pomodoro: true, minutes: 45 }, store)).toEqual({ kept: 8 });
    expect(store.get(focusRunAtom)).toMatchObject({ roundMinutes: 45, restMinutes: 10, round: 1 });
    expect(store.get(focusCurrentAtom)).toMatchObject({ plannedMinutes: 45, run: { round: 1, of: 4 } });
  });

  it("records the user's verdict on the history entry and the result", () => {
    const session = startFocus({ minutes: 25 }, store)!;
    later(25 * MINUTE);
    reconcileFocus(store);
    setFocusOutcome(session.id, "partly", store);
    expect(store.get(focusHistoryAtom)[0]?.outcome).toBe("partly");
    expect(store.get(focusResultAtom)?.session?.outcome).toBe("partly");
  });

  it("says a session ended away when nobody saw it end: hidden, or caught up with later", () => {
    startFocus({ minutes: 25 }, store);
    later(25 * MINUTE + 50);
    expect(reconcileFocus(store).completed?.away).toBe(false);
    startFocus({ minutes: 25 }, store);
    later(25 * MINUTE + 50);
    expect(reconcileFocus(store, { hidden: true }).completed?.away).toBe(true);
    startFocus({ minutes: 25 }, store);
    later(3 * 60 * MINUTE);
    expect(reconcileFocus(store).completed?.away).toBe(true);
  });

  it("counts only focusing time in the background: not past the end, not while paused", () => {
    startFocus({ minutes: 25 }, store);
    later(10 * MINUTE);
    addTimeAway(T0 + 4 * MINUTE, store);
    expect(store.get(focusCurrentAtom)?.backgroundMs).toBe(6 * MINUTE);
    pauseFocus(store);
    later(5 * MINUTE);
    addTimeAway(T0 + 10 * MINUTE, store);
    expect(store.get(focusCurrentAtom)?.backgroundMs).toBe(6 * MINUTE);
  });
});

describe("a pomodoro set", () => {
  it("rests after a round with an announcement, then starts the next round early as a skipped rest", () => {
    startSet({ roundMinutes: 25 }, store);
    later(25 * MINUTE);
    expect(reconcileFocus(store).completed).toBeNull();
    expect(store.get(focusRunAtom)).toMatchObject({ phase: "rest", round: 1 });
    expect(store.get(focusAnnouncementAtom)?.text).toBe("Round 1 done. Rest for 5 minutes.");
    later(2 * MINUTE);
    expect(startNextRound(store)).toMatchObject({ run: { round: 2 }, startedAt: clock });
    expect(store.get(focusRunAtom)).toMatchObject({ phase: "focus", round: 2, restsSkipped: 1 });
  });

  it("keeps the rounds' pay when a solo rest runs out during an hour of sleep, and ends timed out", () => {
    const start = coins();
    startSet({ roundMinutes: 25, habitId: "h-read" }, store);
    later(25 * MINUTE + 60 * MINUTE);
    const record = reconcileFocus(store).completed!;
    expect(record.set).toMatchObject({ reason: "timed_out", roundsSat: 1, roundsCompleted: 1, minutes: 25, coins: 35 });
    expect(record.away).toBe(true);
    expect(record.habitTicked).toBeNull();
    expect(coins() - start).toBe(35);
    expect(store.get(focusHistoryAtom)).toHaveLength(1);
    expect(store.get(focusRunAtom)).toBeNull();
  });

  it("sums all four rounds and ticks the habit when the set is sat to its end", () => {
    startSet({ roundMinutes: 25, habitId: "h-read" }, store);
    for (let round = 1; round < 4; round++) {
      later(25 * MINUTE);
      reconcileFocus(store);
      later(10 * MINUTE);
      reconcileFocus(store);
      expect(store.get(focusRunAtom)?.phase).toBe("ready");
      startNextRound(store);
    }
    later(25 * MINUTE);
    const record = reconcileFocus(store).completed!;
    expect(record.set).toMatchObject({ reason: "all", rounds: 4, roundsSat: 4, minutes: 100, coins: 110, bonus: 10, capped: false });
    expect(record.habitTicked).toBe("Read");
  });

  it.each([
    ["finishing the round marked as last", () => { setFinishAfterRound(true, store); later(25 * MINUTE); return reconcileFocus(store).completed; }, "finished_early", "Read"],
    ["finishing during a rest", () => { later(26 * MINUTE); reconcileFocus(store); return completeFocus(store); }, "finished_early", "Read"],
    ["leaving during a round", () => { later(10 * MINUTE); return cancelFocus(store); }, "left_in_round", null],
    ["leaving during a rest", () => { later(27 * MINUTE); return cancelFocus(store); }, "left_in_rest", null],
    ["a pause that runs out", () => { later(5 * MINUTE); pauseFocus(store); later(11 * MINUTE); return reconcileFocus(store).completed; }, "paused_out", null],
  ] as const)("ends on %s", (_, act, reason, ticked) => {
    startSet({ roundMinutes: 25, habitId: "h-read" }, store);
    const record = act();
    expect(record?.set?.reason).toBe(reason);
    expect(record?.habitTicked).toBe(ticked);
    expect(store.get(focusRunAtom)).toBeNull();
    expect(store.get(focusCurrentAtom)).toBeNull();
  });

  it("still counts the minutes of a round that was left", () => {
    startSet({ roundMinutes: 25 }, store);
    later(10 * MINUTE);
    const record = cancelFocus(store)!;
    expect(record.set).toMatchObject({ reason: "left_in_round", roundsSat: 1, roundsCompleted: 0, minutes: 10, coins: 20 });
    expect(record.session).toMatchObject({ status: "cancelled", run: { round: 1 } });
  });

  it("ends a round whose run was dropped as left, keeping its minutes", () => {
    startSet({ roundMinutes: 25 }, store);
    store.set(focusRunAtom, null);
    later(12 * MINUTE);
    const { completed } = reconcileFocus(store);
    expect(completed).toMatchObject({ counted: true, reward: { coins: 22 }, session: { status: "cancelled" } });
  });
});

describe("a session reported late by another device", () => {
  it("pays for its own day without counting today, lengthens the streak, and ticks its habit on that day", () => {
    const yesterday = "2025-03-02";
    store.set(streakAtom, { current: 3, best: 3, lastActiveDay: DAY, freezes: 0, lastFreezeEarnedAt: 0 });
    store.set(habitLogsAtom, [
      { habitId: "h-read", day: "2025-02-28", completedAt: new Date(at("2025-02-28", 20)).toISOString(), coins: 10 },
      { habitId: "h-read", day: "2025-03-01", completedAt: new Date(at("2025-03-01", 20)).toISOString(), coins: 10 },
      { habitId: "h-read", day: DAY, completedAt: new Date(at(DAY, 8)).toISOString(), coins: 10 },
    ]);
    const start = coins();
    const record = settleWatchFocus(finished(yesterday, 20 * MINUTE, { habitId: "h-read", status: "completed" }), store)!;
    expect(record).toMatchObject({ counted: true, reward: { coins: 30, bonus: 10 }, habitTicked: "Read" });
    expect(store.get(streakAtom)).toMatchObject({ current: 4, lastActiveDay: DAY });
    // 30 for the session and 10 for the late tick of its habit.
    expect(coins() - start).toBe(40);
    expect(store.get(habitLogsAtom).filter((log) => log.day === yesterday)).toHaveLength(1);
    expect(settleWatchFocus(finished(yesterday, 20 * MINUTE, { habitId: "h-read", status: "completed" }), store)).toBeNull();
  });
});
