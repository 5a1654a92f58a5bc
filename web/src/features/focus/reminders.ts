import type { Translate } from "../../i18n";
import { addDays, dayKeyOf, parseDayKey, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import type { FocusRun, FocusSession, ReminderPrefs } from "./documents";
import {
  habitLine,
  helloLine,
  pauseEndingLine,
  restEndLine,
  roundEndLine,
  sessionEndLine,
  setDoneLine,
  type NudgedHabit,
} from "./lines";
import { roundsOf } from "./summary";
import { pauseEndsAt, plannedEnd, wholeMinutes } from "./session";

// The reminder plan: every notification the app would have the system show, worked out from the
// stored state. It is recomputed from scratch whenever that state changes, so there is nothing
// to cancel or patch: the plan replaces the last one. Where the app may not notify (the desktop
// never can), the plan is empty and nothing is scheduled.

/** Days ahead the plan looks: today and the two after. */
export const HORIZON_DAYS = 3;
/** A hello this close to a habit's nudge would be one nudge too many. */
export const HELLO_HABIT_GAP_MS = 3_600_000;
/** A day with this many habit nudges gets no hello. */
export const HELLO_MAX_HABIT_NUDGES = 3;

const MINUTE_MS = 60_000;

export type ReminderKind = "session-end" | "round-end" | "rest-end" | "set-done" | "pause-ending" | "habit" | "hello";
export type ReminderChannel = "focus" | "reminders";

export interface PlannedReminder {
  /** Begins "cc:"; the same situation keeps the same id from plan to plan. */
  readonly id: string;
  readonly kind: ReminderKind;
  readonly fireAt: number;
  readonly text: string;
  /** The route a tap opens. */
  readonly route: string;
  readonly channel: ReminderChannel;
}

export interface ReminderHabit extends NudgedHabit {
  /** "HH:MM", or null for no nudge. */
  readonly reminderTime: string | null;
}

export interface ReminderInputs {
  readonly now: number;
  readonly firstRunComplete: boolean;
  readonly permitted: boolean;
  readonly prefs: ReminderPrefs;
  readonly session: FocusSession | null;
  readonly run: FocusRun | null;
  readonly history: readonly FocusSession[];
  /** Active, listed habits in list order. */
  readonly habits: readonly ReminderHabit[];
  /** Whether a habit is due on a day and not yet done then. */
  readonly dueAndOpen: (habitId: string, day: DayKey) => boolean;
  /** Whether today already counts as an active day (a tick, or a session that counted). */
  readonly activeToday: boolean;
  readonly cat: string;
  readonly t?: Translate;
}

/**
 * The instant of "HH:MM" on an application day. The day runs from 04:00 to 04:00, so a time
 * before the boundary falls on the next calendar date.
 */
export function timeOnDay(day: DayKey, time: string): number {
  const [hours = 0, minutes = 0] = time.split(":").map(Number);
  const date = parseDayKey(day);
  const nextDate = hours < tuning.dayBoundaryHour ? 1 : 0;
  date.setDate(date.getDate() + nextDate);
  date.setHours(hours, minutes, 0, 0);
  return date.getTime();
}

function compact(time: string): string {
  return time.replace(":", "");
}

function sessionReminders(inputs: ReminderInputs): PlannedReminder[] {
  const { session, run, cat, t } = inputs;
  const focusRoute = "/focus";
  const planned: PlannedReminder[] = [];
  const at = (fireAt: number) => ({ fireAt, route: focusRoute, channel: "focus" as const });

  if (session !== null && session.status === "running") {
    if (session.pausedAt !== null) {
      const fireAt = (pauseEndsAt(session) ?? 0) - MINUTE_MS;
      const text = pauseEndingLine({ day: dayKeyOf(fireAt), cat, t });
      return [{ id: `cc:pause:${session.id}`, kind: "pause-ending", text, ...at(fireAt) }];
    }
    const end = plannedEnd(session);
    const day = dayKeyOf(end);
    const inRun = run !== null && session.run?.id === run.id ? run : null;
    if (inRun === null) {
      const text = sessionEndLine({ day, cat, t, startedAt: session.startedAt, minutes: session.plannedMinutes });
      return [{ id: `cc:session:${session.id}`, kind: "session-end", text, ...at(end) }];
    }
    if (inRun.round >= inRun.rounds) {
      const text = setDoneLine({ day, cat, t, rounds: inRun.rounds });
      return [{ id: `cc:set:${inRun.id}`, kind: "set-done", text, ...at(end) }];
    }
    if (inRun.finishAfterRound) {
      // The set ends early with this round: the line speaks of the whole set's minutes.
      const before = roundsOf(inputs.history, inRun.id).reduce((sum, round) => sum + wholeMinutes(round), 0);
      const text = sessionEndLine({ day, cat, t, startedAt: session.startedAt, minutes: before + session.plannedMinutes });
      return [{ id: `cc:set:${inRun.id}`, kind: "session-end", text, ...at(end) }];
    }
    const restEnd = end + inRun.restMinutes * MINUTE_MS;
    planned.push({
      id: `cc:round:${inRun.id}:${inRun.round}`,
      kind: "round-end",
      text: roundEndLine({ day, cat, t, runStartedAt: inRun.startedAt, round: inRun.round, rest: inRun.restMinutes }),
      ...at(end),
    });
    planned.push({
      id: `cc:rest:${inRun.id}:${inRun.round}`,
      kind: "rest-end",
      text: restEndLine({ day: dayKeyOf(restEnd), cat, t, runStartedAt: inRun.startedAt, nextRound: inRun.round + 1, shared: inRun.shared }),
      ...at(restEnd),
    });
    return planned;
  }

  if (run !== null && run.phase === "rest" && run.phaseEndsAt !== null) {
    const text = restEndLine({
      day: dayKeyOf(run.phaseEndsAt),
      cat,
      t,
      runStartedAt: run.startedAt,
      nextRound: run.round + 1,
      shared: run.shared,
    });
    planned.push({ id: `cc:rest:${run.id}:${run.round}`, kind: "rest-end", text, ...at(run.phaseEndsAt) });
  }
  return planned;
}

function habitReminders(inputs: ReminderInputs, day: DayKey): PlannedReminder[] {
  const byTime = new Map<string, ReminderHabit[]>();
  for (const habit of inputs.habits) {
    if (habit.reminderTime === null || !inputs.dueAndOpen(habit.id, day)) continue;
    const group = byTime.get(habit.reminderTime) ?? [];
    group.push(habit);
    byTime.set(habit.reminderTime, group);
  }
  return [...byTime].map(([time, habits]) => ({
    id: `cc:habit:${day}:${compact(time)}`,
    kind: "habit" as const,
    fireAt: timeOnDay(day, time),
    text: habitLine({ day, cat: inputs.cat, t: inputs.t, habits }),
    route: `/?highlight=${encodeURIComponent(habits[0]?.id ?? "")}`,
    channel: "reminders" as const,
  }));
}

function helloReminder(inputs: ReminderInputs, day: DayKey, today: DayKey, nudges: readonly PlannedReminder[]): PlannedReminder | null {
  const fireAt = timeOnDay(day, inputs.prefs.helloTime);
  if (fireAt <= inputs.now) return null;
  if (day === today) {
    if (inputs.activeToday) return null;
    const { session, run } = inputs;
    if (session !== null && session.status === "running" && plannedEnd(session, inputs.now) > fireAt) return null;
    if (run !== null && session === null) return null;
  }
  if (nudges.length >= HELLO_MAX_HABIT_NUDGES) return null;
  if (nudges.some((nudge) => Math.abs(nudge.fireAt - fireAt) <= HELLO_HABIT_GAP_MS)) return null;
  return {
    id: `cc:hello:${day}`,
    kind: "hello",
    fireAt,
    text: helloLine({ day, cat: inputs.cat, t: inputs.t }),
    route: "/focus",
    channel: "reminders",
  };
}

/** The notifications to schedule, by fire time and then id. */
export function reminderPlan(inputs: ReminderInputs): PlannedReminder[] {
  if (!inputs.firstRunComplete || !inputs.permitted) return [];
  const planned: PlannedReminder[] = [];
  if (inputs.prefs.sessionEnd) planned.push(...sessionReminders(inputs));
  const today = dayKeyOf(inputs.now);
  for (let offset = 0; offset < HORIZON_DAYS; offset++) {
    const day = addDays(today, offset);
    const nudges = habitReminders(inputs, day);
    planned.push(...nudges);
    if (inputs.prefs.hello) {
      const hello = helloReminder(inputs, day, today, nudges);
      if (hello !== null) planned.push(hello);
    }
  }
  return planned
    .filter((reminder) => reminder.fireAt > inputs.now)
    .sort((a, b) => a.fireAt - b.fireAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}
