import { wholeMinutes, sessionDay } from "../focus/session";
import type { Habit } from "../habits/documents";
import { shiftDay, ROLLING_BACK, TICK_AHEAD } from "./dayRanges";
import {
  EDIT_FIELDS,
  FOCUS_MAX_MINUTES,
  fieldValue,
  inTickWindow,
  isActiveHabit,
  isDetox,
  isListedHabit,
  sameValue,
  snapshotOf,
  type SyncedState,
} from "./model";
import type { Mirror, ProfileStamps, SyncOp } from "./schemas";

// Turning a local change into operations. The rules compare the synced state before and after
// one change, so whatever screen or engine made it, the same change makes the same operations.
// New habits don't go out here: whether the server can take them depends on what it already
// holds, which the reconcile step decides against the mirror.

export interface LocalOpsContext {
  /** Habit ids the server is known to hold. */
  readonly known: ReadonlySet<string>;
  readonly today: string;
  readonly mirror: Mirror | null;
  /** Operations not yet answered, oldest first. */
  readonly outbox: readonly SyncOp[];
  readonly stamps: ProfileStamps;
  readonly nextHlc: () => string;
  readonly newOpId: () => string;
}

export interface LocalOpsResult {
  readonly ops: SyncOp[];
  readonly stamps: ProfileStamps;
}

function byId(habits: readonly Habit[]): Map<string, Habit> {
  return new Map(habits.map((habit) => [habit.id, habit]));
}

/** The order the server last heard of for each habit: the newest pending edit, else the mirror's. */
function lastKnownOrders(mirror: Mirror | null, outbox: readonly SyncOp[]): Map<string, number> {
  const orders = new Map<string, number>();
  for (const [id, habit] of Object.entries(mirror?.habits ?? {})) if (typeof habit.order === "number") orders.set(id, habit.order);
  for (const op of outbox) {
    const order = (op.data.fields as Record<string, unknown> | undefined)?.order;
    if (op.type === "habit.edit" && typeof op.data.habitId === "string" && typeof order === "number") orders.set(op.data.habitId, order);
  }
  return orders;
}

const logKey = (habitId: string, day: string) => `${habitId}\n${day}`;

export function localOps(before: SyncedState, after: SyncedState, context: LocalOpsContext): LocalOpsResult {
  const ops: SyncOp[] = [];
  const push = (type: SyncOp["type"], data: Record<string, unknown>) => ops.push({ opId: context.newOpId(), type, data });
  const { known, today } = context;
  const beforeHabits = byId(before.habits);
  const afterHabits = byId(after.habits);

  // 1. Archives, restores and field edits of habits present on both sides.
  for (const habit of after.habits) {
    const old = beforeHabits.get(habit.id);
    if (old === undefined) continue;
    if (isActiveHabit(old) && !isActiveHabit(habit)) {
      if (isDetox(habit)) continue;
      push("habit.archive", {
        habitId: habit.id,
        hlc: context.nextHlc(),
        reason: "user",
        ...(known.has(habit.id) ? {} : { snapshot: snapshotOf(habit, after.logs, today) }),
      });
      continue;
    }
    if (!isActiveHabit(old) && isActiveHabit(habit)) {
      push("habit.restore", { habitId: habit.id, hlc: context.nextHlc() });
      continue;
    }
    if (!isActiveHabit(habit) || !known.has(habit.id)) continue;
    const fields: Record<string, unknown> = {};
    for (const field of EDIT_FIELDS) {
      const value = fieldValue(habit, field);
      if (!sameValue(fieldValue(old, field), value)) fields[field] = value;
    }
    if (Object.keys(fields).length > 0) push("habit.edit", { habitId: habit.id, fields, hlc: context.nextHlc() });
  }

  // 2. A new order of the listed habits: each known habit whose place moved says where it is.
  const listedOrder = (habits: readonly Habit[], common: ReadonlySet<string>) =>
    habits.filter((habit) => common.has(habit.id)).map((habit) => habit.id);
  const shown = (habit: Habit | undefined) => habit !== undefined && isListedHabit(habit) && isActiveHabit(habit);
  const common = new Set([...beforeHabits.keys()].filter((id) => shown(beforeHabits.get(id)) && shown(afterHabits.get(id))));
  const orderBefore = listedOrder(before.habits, common);
  const orderAfter = listedOrder(after.habits, common);
  if (!sameValue(orderBefore, orderAfter)) {
    const lastOrders = lastKnownOrders(context.mirror, context.outbox);
    const positions = after.habits.filter((habit) => isListedHabit(habit) && isActiveHabit(habit)).map((habit) => habit.id);
    positions.forEach((id, position) => {
      if (known.has(id) && lastOrders.get(id) !== position) push("habit.edit", { habitId: id, fields: { order: position }, hlc: context.nextHlc() });
    });
  }

  // 3. Ticks and one untick.
  const beforeLogs = new Set(before.logs.map((log) => logKey(log.habitId, log.day)));
  const afterLogs = new Set(after.logs.map((log) => logKey(log.habitId, log.day)));
  for (const log of after.logs) {
    if (beforeLogs.has(logKey(log.habitId, log.day)) || !known.has(log.habitId) || !inTickWindow(log.day, today)) continue;
    push("habit.tick", { habitId: log.habitId, day: log.day, done: true, hlc: context.nextHlc(), coins: log.coins ?? 0 });
  }
  // Several logs going at once is a wipe or a pruning, not the user unticking.
  const gone = before.logs.filter((log) => !afterLogs.has(logKey(log.habitId, log.day)));
  if (gone.length === 1) {
    const [log] = gone;
    const habit = log === undefined ? undefined : afterHabits.get(log.habitId);
    if (log !== undefined && habit !== undefined && isActiveHabit(habit) && known.has(habit.id) && inTickWindow(log.day, today)) {
      push("habit.tick", { habitId: log.habitId, day: log.day, done: false, hlc: context.nextHlc() });
    }
  }

  // 4. Newly finished focus sessions.
  const seenSessions = new Set(before.focus.map((session) => session.id));
  const firstDay = shiftDay(today, -ROLLING_BACK);
  const lastDay = shiftDay(today, TICK_AHEAD);
  for (const session of after.focus) {
    if (seenSessions.has(session.id) || session.status === "running") continue;
    const minutes = Math.min(wholeMinutes(session), FOCUS_MAX_MINUTES);
    const day = sessionDay(session);
    if (minutes < 1 || day < firstDay || day > lastDay) continue;
    push("focus.add", {
      sessionId: session.id,
      day,
      minutes,
      startedAt: session.startedAt,
      ...(session.habitId ? { habitId: session.habitId } : {}),
    });
  }

  // 5. The cat's name and coat: only their stamps move here; reconcile sends the coat.
  let stamps = context.stamps;
  if (before.catName !== after.catName) stamps = { ...stamps, catName: context.nextHlc() };
  if (before.catColor !== after.catColor) stamps = { ...stamps, catColor: context.nextHlc() };

  return { ops, stamps };
}
