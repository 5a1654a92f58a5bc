import type { FocusSession } from "../focus/documents";
import { newSession } from "../focus/session";
import { DEFAULT_PROGRESS_META, DEFAULT_STREAK, type Habit } from "../habits/documents";
import { at } from "../habits/testing";
import { EMPTY_MIRROR } from "./mergeState";
import type { SyncedState } from "./model";
import type { Mirror, ServerHabit } from "./schemas";

// Helpers for the sync tests: a synced state in a line, server records, and counters standing in
// for the clock and the operation ids.

export function syncedState(parts: Partial<SyncedState> = {}): SyncedState {
  return {
    habits: [],
    logs: [],
    focus: [],
    streak: DEFAULT_STREAK,
    catName: "Miso",
    catColor: "classical",
    meta: DEFAULT_PROGRESS_META,
    ...parts,
  };
}

/** HLC texts that grow one by one, and operation ids "o1", "o2", … */
export function counters(startWall = 1_766_300_000_000) {
  let hlc = 0;
  let op = 0;
  return {
    nextHlc: () => `${String(startWall + hlc++).padStart(13, "0")}:0000:abcdef`,
    newOpId: () => `o${++op}`,
  };
}

export function serverHabit(habit: Habit, order?: number, extra: Partial<ServerHabit> = {}): ServerHabit {
  return {
    name: habit.name,
    icon: habit.icon,
    color: habit.color,
    schedule: habit.schedule,
    createdAt: habit.createdAt,
    ...(order === undefined ? {} : { order }),
    h: { "*": "1766000000000:0000:~~~~~~" },
    ...extra,
  };
}

export function mirrorOf(habits: readonly (readonly [Habit, number?])[], parts: Partial<Mirror> = {}): Mirror {
  return {
    ...EMPTY_MIRROR,
    seq: 5,
    habitIds: habits.map(([habit]) => habit.id),
    habits: Object.fromEntries(habits.map(([habit, order]) => [habit.id, serverHabit(habit, order)])),
    ...parts,
  };
}

export function finishedSession(id: string, day: string, minutes: number, hour = 10): FocusSession {
  const startedAt = at(day, hour);
  return { ...newSession({ id, startedAt, minutes: 25 }), status: "completed", endedAt: startedAt + minutes * 60_000 };
}
