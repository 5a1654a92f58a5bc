import type { FocusRun, FocusSession } from "./documents";
import { focusDayBefore, focusDayPay, type FocusPay } from "./pay";
import type { RunEndReason } from "./run";
import { elapsed, rewardable, sessionDay, wholeMinutes } from "./session";

// What the result screen is handed when a session or a set ends.

export interface SetSummary {
  /** Rounds begun. */
  readonly rounds: number;
  /** Rounds planned for the set. */
  readonly of: number;
  /** Rounds that counted (a minute or more). */
  readonly roundsSat: number;
  /** Rounds that ran to their end, not cut short by a long pause. */
  readonly roundsCompleted: number;
  readonly minutes: number;
  readonly coins: number;
  readonly bonus: number;
  readonly capped: boolean;
  readonly reason: RunEndReason;
}

export interface FocusReward {
  readonly coins: number;
  readonly bonus: number;
  readonly capped: boolean;
}

export interface FinishRecord {
  /** The session that ended (a set's last round); null when a set was left between rounds. */
  readonly session: FocusSession | null;
  /** False for a session under a minute, which leaves no trace ("Under a minute doesn't count yet."). */
  readonly counted: boolean;
  readonly reward: FocusReward;
  /** It ended while the app was in the background (or closed). */
  readonly away: boolean;
  readonly set: SetSummary | null;
  /** The name of the habit ticked because of it. */
  readonly habitTicked: string | null;
}

export function rewardOf(pay: FocusPay): FocusReward {
  return { coins: pay.coins, bonus: pay.bonus, capped: pay.capped };
}

/**
 * Whether a settled session's pay was cut by the day's cap: its pay is replayed against the
 * sessions of its day settled before it (which lie behind it in the newest-first history), so
 * the answer survives a restart between the rounds of a set.
 */
export function wasCapped(history: readonly FocusSession[], session: FocusSession): boolean {
  const index = history.findIndex((entry) => entry.id === session.id);
  const earlier = index < 0 ? history : history.slice(index + 1);
  if (session.endedAt === null) return false;
  const pay = focusDayPay(focusDayBefore(earlier, sessionDay(session), session.id), elapsed(session, session.endedAt));
  return pay.capped;
}

/** The rounds of a run that were kept, oldest first. */
export function roundsOf(history: readonly FocusSession[], runId: string): FocusSession[] {
  return history.filter((entry) => entry.run?.id === runId).reverse();
}

/** The summary of a set that ended with `reason`, from its rounds in the history. */
export function setSummary(
  run: Pick<FocusRun, "id" | "round" | "rounds">,
  history: readonly FocusSession[],
  reason: RunEndReason,
): SetSummary {
  const rounds = roundsOf(history, run.id).filter(rewardable);
  return {
    rounds: run.round,
    of: run.rounds,
    roundsSat: rounds.length,
    roundsCompleted: rounds.filter((round) => round.status === "completed" && !round.pausedOut).length,
    minutes: rounds.reduce((sum, round) => sum + wholeMinutes(round), 0),
    coins: rounds.reduce((sum, round) => sum + round.coinsEarned, 0),
    bonus: rounds.reduce((sum, round) => sum + round.bonusEarned, 0),
    capped: rounds.some((round) => wasCapped(history, round)),
    reason,
  };
}
