import type { Habit, HabitLog } from "../habits/documents";
import { BITSET_DAYS, bitAt, decodeBitset, shiftDay, TICK_BACK } from "./dayRanges";
import { MAX_ACTIVE, RECENT_DAYS, habitFields, isActiveHabit, isListedHabit, progressOf } from "./model";
import type { Conflict, Mirror, SyncOp } from "./schemas";

// Settling an over-limit conflict: the server already holds some active habits and this device
// brought new ones, together more than the limit. The user sees both lists and keeps up to eight;
// the rest are archived, not lost.

export interface ConflictHabit {
  readonly id: string;
  readonly name: string;
  readonly icon: string;
  readonly color: string;
  readonly groupId: string | null;
  readonly fromGroup: string | null;
  readonly createdAt: string;
  /** Days done, oldest first, as far back as this device knows. */
  readonly doneDays: readonly string[];
  readonly onServer: boolean;
}

export interface ConflictLists {
  readonly server: readonly ConflictHabit[];
  readonly local: readonly ConflictHabit[];
}

function serverDoneDays(mirror: Mirror, id: string): string[] {
  const progress = mirror.progress;
  const bits = decodeBitset(progress?.h[id]?.b);
  if (progress === null || bits === null) return [];
  const days: string[] = [];
  for (let i = 0; i < BITSET_DAYS; i++) if (bitAt(bits, i)) days.push(shiftDay(progress.from, i));
  return days;
}

function entryOf(habit: Habit, doneDays: string[], onServer: boolean): ConflictHabit {
  return {
    id: habit.id,
    name: habit.name,
    icon: habit.icon,
    color: habit.color,
    groupId: habit.groupId ?? null,
    fromGroup: habit.fromGroup ?? null,
    createdAt: habit.createdAt,
    doneDays,
    onServer,
  };
}

/** The two lists the user chooses from; server habits come from local state, where reconcile put them. */
export function conflictLists(conflict: Conflict, habits: readonly Habit[], logs: readonly HabitLog[], mirror: Mirror): ConflictLists {
  if (conflict.kind !== "over_limit") return { server: [], local: [] };
  const byId = new Map(habits.map((habit) => [habit.id, habit]));
  const localDays = (id: string) => logs.filter((log) => log.habitId === id).map((log) => log.day).sort();
  const server = conflict.serverIds.flatMap((id) => {
    const habit = byId.get(id);
    return habit === undefined ? [] : [entryOf(habit, serverDoneDays(mirror, id), true)];
  });
  const local = conflict.localIds.flatMap((id) => {
    const habit = byId.get(id);
    return habit === undefined ? [] : [entryOf(habit, localDays(id), false)];
  });
  return { server, local };
}

/**
 * The habits kept unless the user changes the choice: group habits first, then those copied from
 * a group, then the rest; within each, the most done lately, the server's before this device's,
 * the older before the newer.
 */
export function preselection(lists: ConflictLists, today: string): string[] {
  const recentFrom = shiftDay(today, -(RECENT_DAYS - 1));
  const recent = (habit: ConflictHabit) => habit.doneDays.filter((day) => day >= recentFrom && day <= today).length;
  const rank = (habit: ConflictHabit) => (habit.groupId ? 0 : habit.fromGroup ? 1 : 2);
  return [...lists.server, ...lists.local]
    .sort(
      (a, b) =>
        rank(a) - rank(b) ||
        recent(b) - recent(a) ||
        Number(b.onServer) - Number(a.onServer) ||
        (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0) ||
        (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
    )
    .slice(0, MAX_ACTIVE)
    .map((habit) => habit.id);
}

/** Whether `keep` is a choice the server can take: 1 to 8 distinct ids from the two lists. */
export function validKeep(keep: readonly string[], conflict: Conflict): boolean {
  if (conflict.kind !== "over_limit") return false;
  const allowed = new Set([...conflict.serverIds, ...conflict.localIds]);
  return keep.length >= 1 && keep.length <= MAX_ACTIVE && new Set(keep).size === keep.length && keep.every((id) => allowed.has(id));
}

export interface ResolvePlan {
  readonly op: Omit<SyncOp, "opId">;
  readonly habits: readonly Habit[];
  readonly conflict: Conflict;
  /** Every habit this device archived for the resolution, to restore if the server refuses it. */
  readonly archivedHere: readonly string[];
}

/** The resolution of `keep`, or null when the choice isn't a valid one. */
export function planResolve(
  keep: readonly string[],
  conflict: Conflict,
  habits: readonly Habit[],
  logs: readonly HabitLog[],
  today: string,
  now: number,
  hlc: string,
): ResolvePlan | null {
  if (conflict.kind !== "over_limit" || !validKeep(keep, conflict)) return null;
  const kept = new Set(keep);
  const byId = new Map(habits.map((habit) => [habit.id, habit]));
  const from = shiftDay(today, -TICK_BACK);
  const localIds = new Set(conflict.localIds);
  const record = (habit: Habit) => ({ habitId: habit.id, fields: habitFields(habit), progress: progressOf(habit.id, logs, from) });
  const create = keep.flatMap((id) => {
    const habit = byId.get(id);
    return habit !== undefined && localIds.has(id) ? [{ ...record(habit), hlc }] : [];
  });
  const archiveLocal = conflict.localIds.flatMap((id) => {
    const habit = byId.get(id);
    return habit !== undefined && !kept.has(id) ? [record(habit)] : [];
  });

  const archivedAt = new Date(now).toISOString();
  const involved = new Set([...conflict.serverIds, ...conflict.localIds]);
  const archivedHere: string[] = [];
  const updated = habits.map((habit) => {
    if (!involved.has(habit.id) || kept.has(habit.id) || !isActiveHabit(habit)) return habit;
    archivedHere.push(habit.id);
    return { ...habit, archivedAt };
  });
  // The kept habits lead the list in the order the user gave, then any other listed ones.
  const listedSlots: number[] = [];
  updated.forEach((habit, index) => {
    if (isActiveHabit(habit) && isListedHabit(habit)) listedSlots.push(index);
  });
  const keptHabits = keep.flatMap((id) => {
    const habit = updated.find((entry) => entry.id === id);
    return habit === undefined ? [] : [habit];
  });
  const others = listedSlots.map((index) => updated[index] as Habit).filter((habit) => !kept.has(habit.id));
  const ordered = [...updated];
  [...keptHabits, ...others].forEach((habit, i) => {
    const slot = listedSlots[i];
    if (slot !== undefined) ordered[slot] = habit;
  });

  return {
    op: { type: "habits.resolve", data: { conflictId: conflict.conflictId, keep: [...keep], create, archiveLocal, hlc } },
    habits: ordered,
    conflict: { kind: "resolving", conflictId: conflict.conflictId, archived: conflict.serverIds.filter((id) => !kept.has(id)) },
    archivedHere,
  };
}
