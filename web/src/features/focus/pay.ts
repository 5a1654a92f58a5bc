import type { DayKey } from "../../time";
import { tuning } from "../../tuning";
import type { FocusSession } from "./documents";
import { elapsed, rewardable, sessionDay } from "./session";

// What a finished session is worth, and how it joins the history. Minutes are counted across the
// whole day rather than per session: two 90-second sessions are three focused minutes, and the
// day pays three beans for them, not two.

const MINUTE_MS = 60_000;
const { rewards, focus } = tuning;

/** What the day's other finished sessions already hold. */
export interface FocusDayBefore {
  /** Their focused milliseconds. */
  readonly ms: number;
  /** Their beans. */
  readonly coins: number;
  /** Whether one of them carried the day bonus. */
  readonly bonusPaid: boolean;
}

export interface FocusPay {
  readonly coins: number;
  /** The part of `coins` that is the day bonus. */
  readonly bonus: number;
  /** The day's cap took something away. */
  readonly capped: boolean;
  /** Whole minutes of the day after this session. */
  readonly minutesToday: number;
}

export const NO_PAY: FocusPay = Object.freeze({ coins: 0, bonus: 0, capped: false, minutesToday: 0 });

/** The pay for `ms` more focused milliseconds on a day that already holds `before`. */
export function focusDayPay(before: FocusDayBefore, ms: number): FocusPay {
  const minutesBefore = Math.floor(before.ms / MINUTE_MS);
  const minutesAfter = Math.floor((before.ms + Math.max(0, ms)) / MINUTE_MS);
  const base = (minutesAfter - minutesBefore) * rewards.focusPerMinute;
  const bonus = !before.bonusPaid && minutesAfter >= rewards.focusDayBonusAtMinutes ? rewards.focusDayBonus : 0;
  const room = Math.max(0, rewards.focusDailyCoinCap - before.coins);
  const coins = Math.min(base + bonus, room);
  return { coins, bonus: Math.min(bonus, coins), capped: coins < base + bonus, minutesToday: minutesAfter };
}

/** The day's finished sessions other than `exceptId`, summed. */
export function focusDayBefore(history: readonly FocusSession[], day: DayKey, exceptId?: string): FocusDayBefore {
  let ms = 0;
  let coins = 0;
  let bonusPaid = false;
  for (const entry of history) {
    if (entry.id === exceptId || entry.status === "running" || entry.endedAt === null) continue;
    if (sessionDay(entry) !== day) continue;
    ms += elapsed(entry, entry.endedAt);
    coins += entry.coinsEarned;
    bonusPaid ||= entry.bonusEarned > 0;
  }
  return { ms, coins, bonusPaid };
}

/** The day's focus beans so far (for the "earned today's focus beans" note). */
export function focusCoinsOn(history: readonly FocusSession[], day: DayKey): number {
  return focusDayBefore(history, day).coins;
}

/**
 * What `minutes` more minutes would pay today on top of the finished sessions, and whether the
 * day's focus beans are already used up.
 */
export function payEstimate(history: readonly FocusSession[], today: DayKey, minutes: number): FocusPay & { readonly dayCapReached: boolean } {
  const before = focusDayBefore(history, today);
  return { ...focusDayPay(before, minutes * MINUTE_MS), dayCapReached: before.coins >= rewards.focusDailyCoinCap };
}

/**
 * Keeps at most 500 entries by dropping the oldest from the end, but never one from the days that
 * still matter for pay: the settled session's own day and today.
 */
export function trimHistory(history: readonly FocusSession[], keepDays: ReadonlySet<DayKey>): FocusSession[] {
  const kept = [...history];
  for (let i = kept.length - 1; i >= 0 && kept.length > focus.historyMaxEntries; i--) {
    const entry = kept[i];
    if (entry && !keepDays.has(sessionDay(entry))) kept.splice(i, 1);
  }
  return kept;
}

export interface Settled {
  /** The history with the session in front (or unchanged when it didn't count). */
  readonly history: readonly FocusSession[];
  /** The session as kept, with its pay; null when it was too short to keep. */
  readonly kept: FocusSession | null;
  readonly pay: FocusPay;
}

/**
 * Settles a finished session into the history: a session under a minute leaves no trace; any
 * other is paid by the day's rule and put in front, replacing an earlier copy of itself.
 */
export function settleFocus(history: readonly FocusSession[], session: FocusSession, today: DayKey): Settled {
  if (!rewardable(session) || session.endedAt === null) return { history, kept: null, pay: NO_PAY };
  const day = sessionDay(session);
  const pay = focusDayPay(focusDayBefore(history, day, session.id), elapsed(session, session.endedAt));
  const kept: FocusSession = { ...session, coinsEarned: pay.coins, bonusEarned: pay.bonus };
  const others = history.filter((entry) => entry.id !== session.id);
  return { history: trimHistory([kept, ...others], new Set([day, today])), kept, pay };
}
