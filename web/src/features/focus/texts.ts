import { t as currentT, type Translate } from "../../i18n";
import { dayKeyOf, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import type { FocusRun, FocusSession } from "./documents";
import { sessionEndLine, setDoneLine, spelledNumber } from "./lines";
import { payEstimate } from "./pay";
import { restMinutesFor } from "./run";
import { clockText, pauseEndsAt, plannedEnd, wholeMinutes } from "./session";
import type { FinishRecord } from "./summary";

// The words the focus screens show: captions under the clock, announcements at a round's end,
// the pay estimate under the ring, and the result screen's title.

/** A length of time as "{m} min", "{h} h" or "{h} h {m} min". */
export function totalText(minutes: number, t: Translate = currentT): string {
  const whole = Math.max(0, Math.floor(minutes));
  const h = Math.floor(whole / 60);
  const m = whole % 60;
  if (h === 0) return t("focus.total.minutes", { m });
  if (m === 0) return t("focus.total.hours", { h });
  return t("focus.total.hoursMinutes", { h, m });
}

export function beansWord(n: number, t: Translate = currentT): string {
  return n === 1 ? t("focus.bean") : t("focus.beans");
}

/** Under the pomodoro switch: "4 rounds · 5 min rests". */
export function pomodoroCaption(roundMinutes: number, t: Translate = currentT): string {
  return t("focus.pomodoroCaption", { rounds: tuning.pomodoro.rounds, rest: restMinutesFor(roundMinutes) });
}

/**
 * What starting now would earn on top of today's finished sessions: a single session of
 * `minutes`, or a set of `rounds` rounds of that length. Once today's focus beans are used up it
 * says so instead, since focus still counts for the day.
 */
export function estimateText(
  history: readonly FocusSession[],
  today: DayKey,
  minutes: number,
  rounds: number | null = null,
  t: Translate = currentT,
): string {
  const estimate = payEstimate(history, today, rounds === null ? minutes : minutes * rounds);
  if (estimate.dayCapReached) return t("focus.estimateCapped", { beans: t("focus.beans") });
  const params = { reward: estimate.coins, beans: beansWord(estimate.coins, t) };
  return rounds === null ? t("focus.estimate", params) : t("focus.estimateRounds", { ...params, rounds });
}

/** While paused: "Paused · saves and ends in 9:41". */
export function pausedCaption(session: FocusSession, t: number, translate: Translate = currentT): string {
  const end = pauseEndsAt(session) ?? plannedEnd(session);
  return translate("focus.pausedCaption", { time: clockText(end - t) });
}

/** The caption of a run's phase. */
export function runCaption(run: FocusRun, t: Translate = currentT): string {
  switch (run.phase) {
    case "focus":
      return run.round >= run.rounds || run.finishAfterRound
        ? t("focus.caption.lastRound")
        : t("focus.caption.round", { round: run.round, rounds: run.rounds });
    case "rest":
      return t(run.shared ? "focus.caption.restShared" : "focus.caption.rest", { n: run.round + 1 });
    case "ready":
      return t("focus.caption.ready");
  }
}

/** The cat's line during a rest (they take turns by round) or the ready wait; none in a round. */
export function runLine(run: FocusRun, t: Translate = currentT): string | null {
  if (run.phase === "ready") return t("focus.readyLine");
  if (run.phase === "rest") return t(run.round % 2 === 1 ? "focus.restLine.1" : "focus.restLine.2");
  return null;
}

/** Said when a round ends and its rest begins. */
export function roundDoneAnnouncement(run: FocusRun, t: Translate = currentT): string {
  return t("focus.announce.roundDone", { round: run.round, rest: run.restMinutes });
}

/** Said when a rest ends; `nextRound` is the round that follows it. */
export function restOverAnnouncement(nextRound: number, shared: boolean, t: Translate = currentT): string {
  return t(shared ? "focus.announce.restOverShared" : "focus.announce.restOver", { n: nextRound });
}

export interface ResultTexts {
  readonly title: string;
  readonly subline: string | null;
}

/** The result screen's title and subline. */
export function resultTexts(record: FinishRecord, t: Translate = currentT): ResultTexts {
  const { session, set } = record;
  if (!record.counted) return { title: t("focus.result.tooShort"), subline: null };
  if (session?.pausedOut) return { title: t("focus.result.pausedOut"), subline: null };
  if (record.away) return { title: t("focus.result.away"), subline: null };
  if (set !== null) {
    if (set.reason === "all") {
      const n = set.of === 4 ? spelledNumber(4, t) : String(set.of);
      return { title: t("focus.result.allRounds", { n }), subline: t("focus.result.allRoundsLine", { n: set.minutes }) };
    }
    if (set.roundsSat === 1) return { title: t("focus.result.oneRound"), subline: null };
    return { title: t("focus.result.rounds", { n: set.roundsSat }), subline: null };
  }
  const time = totalText(session === null ? 0 : wholeMinutes(session), t);
  const ranItsCourse = session !== null && session.status === "completed" && session.endedAt === plannedEnd(session);
  return { title: t(ranItsCourse ? "focus.result.session" : "focus.result.sessionEarly", { time }), subline: null };
}

/**
 * What the cat says in the session layer when a session or set ends, from the same lines a
 * notification would have used: a session that ran its course, or a set sat through. Nothing
 * for an end the user chose or a long pause, which the title already speaks for.
 */
export function finishLine(record: FinishRecord, cat: string, t: Translate = currentT): string | null {
  const { session, set } = record;
  if (!record.counted || session === null || session.endedAt === null || session.pausedOut) return null;
  const day = dayKeyOf(session.endedAt);
  if (set !== null) return set.reason === "all" ? setDoneLine({ day, cat, t, rounds: set.of }) : null;
  if (session.status !== "completed" || session.endedAt !== plannedEnd(session)) return null;
  return sessionEndLine({ day, cat, t, startedAt: session.startedAt, minutes: wholeMinutes(session) });
}
