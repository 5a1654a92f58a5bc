import { describe, expect, it } from "vitest";
import { addDays } from "../../time";
import type { FocusSession } from "./documents";
import { focusDayPay, payEstimate, settleFocus, type FocusDayBefore } from "./pay";
import { sessionDay } from "./session";
import { MINUTE, SECOND, finished } from "./testing";

const TODAY = "2025-03-03";
const fresh: FocusDayBefore = { ms: 0, coins: 0, bonusPaid: false };
const FIVE_THIRTY = 5 * MINUTE + 30 * SECOND;

describe("a day's focus pay", () => {
  it.each<[string, FocusDayBefore, number, { coins: number; bonus: number; capped: boolean }]>([
    ["the first 5 min 30 s pay 5", fresh, FIVE_THIRTY, { coins: 5, bonus: 0, capped: false }],
    // The day holds 5.5 minutes; 5.5 more make 11 whole minutes, 6 new ones, and cross 10.
    ["the second 5 min 30 s pay 6 and the day bonus", { ms: FIVE_THIRTY, coins: 5, bonusPaid: false }, FIVE_THIRTY, { coins: 16, bonus: 10, capped: false }],
    ["two 90-second sessions pay 3 minutes, not 2", { ms: 90 * SECOND, coins: 1, bonusPaid: false }, 90 * SECOND, { coins: 2, bonus: 0, capped: false }],
    ["the bonus comes once a day", { ms: 30 * MINUTE, coins: 40, bonusPaid: true }, 20 * MINUTE, { coins: 20, bonus: 0, capped: false }],
    ["a long first session is cut to the cap of 120, bonus included", fresh, 120 * MINUTE, { coins: 120, bonus: 10, capped: true }],
    ["near the cap only the room left is paid", { ms: 100 * MINUTE, coins: 115, bonusPaid: true }, 30 * MINUTE, { coins: 5, bonus: 0, capped: true }],
    ["under the cap, the bonus part is at most what is paid", { ms: 9 * MINUTE, coins: 117, bonusPaid: false }, 2 * MINUTE, { coins: 3, bonus: 3, capped: true }],
    ["a full day pays nothing more", { ms: 200 * MINUTE, coins: 120, bonusPaid: true }, 45 * MINUTE, { coins: 0, bonus: 0, capped: true }],
  ])("%s", (_, before, ms, pay) => {
    expect(focusDayPay(before, ms)).toMatchObject(pay);
  });

  it("never pays a day more than 120, however its sessions fall", () => {
    let history: readonly FocusSession[] = [];
    for (let i = 0; i < 12; i++) {
      history = settleFocus(history, finished(TODAY, 17 * MINUTE + 13 * SECOND, {}, 5 + i), TODAY).history;
    }
    expect(history.reduce((sum, session) => sum + session.coinsEarned, 0)).toBe(120);
  });
});

describe("settling a session", () => {
  it("pays two 5 min 30 s sessions 5, then 6 + 10", () => {
    const first = settleFocus([], finished(TODAY, FIVE_THIRTY, {}, 9), TODAY);
    const second = settleFocus(first.history, finished(TODAY, FIVE_THIRTY, {}, 10), TODAY);
    expect([first.kept?.coinsEarned, second.kept?.coinsEarned, second.kept?.bonusEarned]).toEqual([5, 16, 10]);
    expect(second.history.map((session) => session.coinsEarned)).toEqual([16, 5]);
  });

  it("leaves no trace of a session under a minute", () => {
    const earlier = settleFocus([], finished(TODAY, 10 * MINUTE), TODAY).history;
    const short = settleFocus(earlier, finished(TODAY, 50 * SECOND, {}, 11), TODAY);
    expect(short.kept).toBeNull();
    expect(short.pay.coins).toBe(0);
    expect(short.history).toBe(earlier);
  });

  it("counts only the same day's sessions, and replaces an earlier copy of the session", () => {
    const yesterday = settleFocus([], finished(addDays(TODAY, -1), 15 * MINUTE), TODAY).history;
    const session = finished(TODAY, 12 * MINUTE);
    const once = settleFocus(yesterday, session, TODAY);
    expect(once.kept).toMatchObject({ coinsEarned: 22, bonusEarned: 10 });
    const again = settleFocus(once.history, session, TODAY);
    expect(again.history.map((entry) => entry.id)).toEqual([session.id, yesterday[0]!.id]);
    expect(again.kept).toMatchObject({ coinsEarned: 22, bonusEarned: 10 });
  });

  it("keeps today's session when 500 entries from last year fill the history, dropping the oldest", () => {
    const lastYear = Array.from({ length: 500 }, (_, i) => finished(addDays("2024-03-01", 300 - Math.floor(i / 2)), 20 * MINUTE, {}, 8 + (i % 2)));
    const { history, kept } = settleFocus(lastYear, finished(TODAY, 20 * MINUTE), TODAY);
    expect(history).toHaveLength(500);
    expect(history[0]).toBe(kept);
    expect(history.at(-1)).toBe(lastYear[498]);
    expect(history).not.toContain(lastYear[499]);
  });

  it("never trims away the settled session's day or today, even past 500", () => {
    const today = Array.from({ length: 501 }, (_, i) => finished(TODAY, MINUTE, { id: `f-today-${i}` }, 4 + (i % 20)));
    const { history } = settleFocus(today.slice(1), today[0]!, TODAY);
    expect(history).toHaveLength(501);
    expect(new Set(history.map(sessionDay))).toEqual(new Set([TODAY]));
  });
});

describe("the pay estimate", () => {
  it("adds the planned minutes to today's sessions and says when the day's beans are used up", () => {
    const history = settleFocus([], finished(TODAY, 8 * MINUTE), TODAY).history;
    expect(payEstimate(history, TODAY, 25)).toMatchObject({ coins: 35, dayCapReached: false });
    const full = settleFocus(history, finished(TODAY, 120 * MINUTE, {}, 13), TODAY).history;
    expect(payEstimate(full, TODAY, 25)).toMatchObject({ coins: 0, dayCapReached: true });
    expect(payEstimate(full, addDays(TODAY, 1), 25)).toMatchObject({ coins: 35, dayCapReached: false });
  });
});
