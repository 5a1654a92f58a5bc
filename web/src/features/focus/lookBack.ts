import { t as currentT, type Translate } from "../../i18n";
import { addDays, diffDays, type DayKey } from "../../time";
import { weekStartOf } from "../habits";
import type { FocusSession } from "./documents";
import { rewardable, sessionDay, wholeMinutes } from "./session";

// The weekly look-back: what the user worked on, by intention. Intentions are grouped by their
// text regardless of case and spacing, so "Thesis" on Monday and "thesis " on Thursday are one
// thing; the group shows the latest spelling.

export interface LookBackGroup {
  readonly intent: string;
  readonly minutes: number;
  /** The latest verdict recorded for it was "done". */
  readonly done: boolean;
}

export interface LookBack {
  readonly sessions: number;
  readonly minutes: number;
  /** Ordered by their most recent session. */
  readonly groups: readonly LookBackGroup[];
}

export interface DayRange {
  readonly from: DayKey;
  readonly to: DayKey;
}

function normalise(intent: string): string {
  return intent.replace(/\s+/g, " ").trim().toLowerCase();
}

function inRange(day: DayKey, range: DayRange): boolean {
  return diffDays(day, range.from) >= 0 && diffDays(range.to, day) >= 0;
}

export function lookBack(history: readonly FocusSession[], range: DayRange): LookBack {
  const sessions = history
    .filter((session) => rewardable(session) && inRange(sessionDay(session), range))
    .sort((a, b) => b.startedAt - a.startedAt);
  const groups = new Map<string, { intent: string; minutes: number; done: boolean | null }>();
  let minutes = 0;
  for (const session of sessions) {
    minutes += wholeMinutes(session);
    if (session.intent === null) continue;
    const key = normalise(session.intent);
    if (key === "") continue;
    const group = groups.get(key) ?? { intent: session.intent.trim(), minutes: 0, done: null };
    group.minutes += wholeMinutes(session);
    // Newest first, so the first verdict met is the latest one.
    if (group.done === null && session.outcome !== null) group.done = session.outcome === "done";
    groups.set(key, group);
  }
  return {
    sessions: sessions.length,
    minutes,
    groups: [...groups.values()].map(({ intent, minutes: groupMinutes, done }) => ({ intent, minutes: groupMinutes, done: done === true })),
  };
}

/** Today and the six days before. */
export function thisWeekRange(today: DayKey): DayRange {
  return { from: addDays(today, -6), to: today };
}

/** Monday to Sunday of the week before this one. */
export function lastWeekRange(today: DayKey): DayRange {
  const from = addDays(weekStartOf(today), -7);
  return { from, to: addDays(from, 6) };
}

export function lookBackLine(summary: LookBack, cat: string, t: Translate = currentT): string {
  if (summary.sessions === 0) return t("focus.lookBack.none", { cat });
  const n = summary.groups.length;
  if (n === 0) return t("focus.lookBack.noIntents", { cat });
  return t(n === 1 ? "focus.lookBack.thing" : "focus.lookBack.things", { cat, n });
}

export interface HomeLookBack {
  readonly text: string;
  /** The week to remember as said once the line has been shown. */
  readonly week: DayKey;
}

/**
 * Home's line about last week, once a week: only when last week had a session and the line
 * hasn't been shown since this week began.
 */
export function homeLookBack(
  history: readonly FocusSession[],
  today: DayKey,
  lastSaidWeek: DayKey | null,
  t: Translate = currentT,
): HomeLookBack | null {
  const week = weekStartOf(today);
  if (lastSaidWeek === week) return null;
  const { sessions } = lookBack(history, lastWeekRange(today));
  if (sessions === 0) return null;
  return { text: t(sessions === 1 ? "focus.lookBack.homeOne" : "focus.lookBack.homeMany", { n: sessions }), week };
}
