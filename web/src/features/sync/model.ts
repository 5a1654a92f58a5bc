import type { FocusSession } from "../focus/documents";
import type { Habit, HabitLog, HabitSchedule, ProgressMeta, Streak } from "../habits/documents";
import { bitsetOf, encodeBitset, shiftDay, TICK_AHEAD, TICK_BACK, windowStartFor } from "./dayRanges";
import type { SyncOp } from "./schemas";

// The part of this device's state that the habit sync keeps equal across devices, and the small
// vocabulary the sync's rules share: the habit fields that travel, the keys by which pending
// changes shield local values from the server's, and the windows of days that count.

export interface SyncedState {
  readonly habits: readonly Habit[];
  readonly logs: readonly HabitLog[];
  readonly focus: readonly FocusSession[];
  readonly streak: Streak;
  readonly catName: string;
  readonly catColor: string;
  readonly meta: ProgressMeta;
}

/** Active habits at most, on the server as on every device. */
export const MAX_ACTIVE = 8;
/** A server habit without an order goes after every ordered one. */
export const ORDER_NONE = 99;
/** How many ticks of a habit's recent days weigh in when the user must choose habits. */
export const RECENT_DAYS = 14;
/** A focus session travels with at most this many minutes. */
export const FOCUS_MAX_MINUTES = 720;
/** The phone's screen-time habit; it never travels in this build's operations. */
export const DETOX_HABIT_ID = "detox";

export const EDIT_FIELDS = ["name", "icon", "color", "schedule", "lock"] as const;
export type EditField = (typeof EDIT_FIELDS)[number];

export function isDetox(habit: Pick<Habit, "id">): boolean {
  return habit.id === DETOX_HABIT_ID;
}

export function isListedHabit(habit: Habit): boolean {
  return (habit.lock === null || habit.lock === undefined) && !isDetox(habit);
}

export function isActiveHabit(habit: Habit): boolean {
  return habit.archivedAt === null;
}

/** Weekday lists go out de-duplicated and sorted, so two devices write the same schedule alike. */
export function normalizeSchedule(schedule: HabitSchedule): HabitSchedule {
  if (schedule.type !== "weekdays") return schedule;
  return { type: "weekdays", days: [...new Set(schedule.days)].sort((a, b) => a - b) };
}

export function fieldValue(habit: Habit, field: EditField): unknown {
  if (field === "schedule") return normalizeSchedule(habit.schedule);
  if (field === "lock") return habit.lock ?? null;
  return habit[field];
}

/** The fields a habit travels with when created or archived from this device. */
export function habitFields(habit: Habit): Record<string, unknown> {
  return {
    createdAt: habit.createdAt,
    name: habit.name,
    icon: habit.icon,
    color: habit.color,
    schedule: normalizeSchedule(habit.schedule),
    ...(habit.lock ? { lock: habit.lock } : {}),
  };
}

export function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** Whether `day` is one whose tick travels as a tick (rather than in a backfill). */
export function inTickWindow(day: string, today: string): boolean {
  return day >= shiftDay(today, -TICK_BACK) && day <= shiftDay(today, TICK_AHEAD);
}

/** A habit's logged days as a bitset from `from`. */
export function progressOf(habitId: string, logs: readonly HabitLog[], from: string): { from: string; b: string } {
  return { from, b: encodeBitset(bitsetOf(from, logs.filter((log) => log.habitId === habitId).map((log) => log.day))) };
}

export function snapshotOf(habit: Habit, logs: readonly HabitLog[], today: string, from: string = windowStartFor(today)) {
  return { fields: habitFields(habit), progress: progressOf(habit.id, logs, from) };
}

// ---- overlay keys: what a pending change shields from the server's values ----

export const habitKey = (id: string) => `h:${id}`;
export const fieldKey = (id: string, field: string) => `f:${id}:${field}`;
export const tickKey = (id: string, day: string) => `t:${id}:${day}`;
export const backfillKey = (id: string) => `b:${id}`;
export const profileKey = (field: string) => `p:${field}`;
export const detoxKey = (day: string) => `d:${day}`;
export const STREAK_KEY = "streak";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The keys an operation shields while it waits for the server. */
export function overlayKeysOf(op: SyncOp): string[] {
  const data = op.data;
  const id = text(data.habitId);
  switch (op.type) {
    case "habit.create":
    case "habit.archive":
    case "habit.restore":
      return [habitKey(id)];
    case "habit.edit":
      return Object.keys((data.fields as Record<string, unknown> | undefined) ?? {}).map((field) => fieldKey(id, field));
    case "habit.tick":
      return [tickKey(id, text(data.day))];
    case "progress.backfill":
      return Object.keys((data.habits as Record<string, unknown> | undefined) ?? {}).map(backfillKey);
    case "profile.set":
      return Object.keys((data.fields as Record<string, unknown> | undefined) ?? {}).map(profileKey);
    case "detox.day":
      return Object.keys((data.days as Record<string, unknown> | undefined) ?? {}).map(detoxKey);
    case "streak.set":
      return [STREAK_KEY];
    case "habits.resolve": {
      const ids = [
        ...((data.keep as unknown[] | undefined) ?? []).map(text),
        ...((data.create as { habitId?: unknown }[] | undefined) ?? []).map((entry) => text(entry.habitId)),
        ...((data.archiveLocal as { habitId?: unknown }[] | undefined) ?? []).map((entry) => text(entry.habitId)),
      ];
      return ids.map(habitKey);
    }
    case "focus.add":
      return [];
  }
}

/** The habit an operation is about, if it is about one. */
export function habitIdOf(op: SyncOp): string | null {
  return typeof op.data.habitId === "string" ? op.data.habitId : null;
}
