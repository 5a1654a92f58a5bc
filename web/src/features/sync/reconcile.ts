import { isRecord } from "../../records";
import { COAT_IDS } from "../cat/documents";
import { sessionDay, wholeMinutes } from "../focus/session";
import {
  HabitSchema,
  cleanRememberedBests,
  type Habit,
  type HabitLog,
  type ProgressMeta,
  type RememberedBests,
  type Streak,
} from "../habits/documents";
import { bestsAheadOf, computedBests, mergeRememberedBests } from "../habits/stats";
import { isDayKey, parseDayKey } from "../../time";
import { characterCount } from "../../characters";
import { conflictIdOf } from "./conflictId";
import {
  BITSET_DAYS,
  ROLLING_BACK,
  SETTLED_FROM,
  TICK_AHEAD,
  TICK_BACK,
  bitAt,
  bitsetOf,
  dayIndex,
  decodeBitset,
  decodeRolling,
  decodeStamps,
  encodeBitset,
  rollingOn,
  shiftDay,
  windowStartFor,
} from "./dayRanges";
import { MIGRATION_NODE, formatHlc, parseHlc } from "./hlc";
import {
  MAX_ACTIVE,
  ORDER_NONE,
  STREAK_KEY,
  backfillKey,
  fieldKey,
  habitFields,
  habitKey,
  isActiveHabit,
  isDetox,
  isListedHabit,
  profileKey,
  progressOf,
  sameValue,
  snapshotOf,
  tickKey,
  type SyncedState,
} from "./model";
import type { Conflict, Mirror, ProfileStamps, ServerHabit, SyncOp, SyncedId } from "./schemas";

// Bringing the server's state (as mirrored on this device) into local state, and what local
// state the server still lacks into operations. Pending local changes are shielded by the
// overlay: the keys of operations not yet answered, or answered at a seq the mirror hasn't
// reached. Without that shield a delta from before an edit would undo it on screen until the
// server caught up.

export const CAT_NAME_MAX = 12;
/** Focus sums per day travel in fields of these widths. */
const FOCUS_DAY_MINUTES_MAX = 0xffff;
const FOCUS_DAY_SESSIONS_MAX = 0xff;

export interface ReconcileInput {
  readonly local: SyncedState;
  readonly mirror: Mirror;
  readonly syncedIds: readonly SyncedId[];
  readonly outbox: readonly SyncOp[];
  readonly overlay: ReadonlySet<string>;
  readonly today: string;
  readonly now: number;
  readonly stamps: ProfileStamps;
  /** Habits the server refused for being over the limit, not to be offered again yet. */
  readonly heldBack: ReadonlySet<string>;
  /** Habits whose creation the server refused outright in this run; asking again would only repeat it. */
  readonly refused?: ReadonlySet<string>;
  readonly conflict: Conflict;
  readonly nextHlc: () => string;
  readonly newOpId: () => string;
}

export interface ReconcileResult {
  /** The parts of local state that change; absent parts stay as they are. */
  readonly patch: Partial<SyncedState>;
  readonly syncedIds: SyncedId[];
  readonly ops: SyncOp[];
  /** Habits whose pending operations are to go (they were archived elsewhere). */
  readonly dropOpsOf: ReadonlySet<string>;
  readonly conflict: Conflict;
  readonly heldBack: readonly string[];
  readonly events: readonly string[];
}

/** A local habit from the server's record, or null when the record can't make one. */
function habitFromServer(id: string, record: ServerHabit): Habit | null {
  const parsed = HabitSchema.safeParse({
    id,
    name: record.name,
    icon: record.icon,
    color: record.color,
    schedule: record.schedule,
    createdAt: record.createdAt,
    archivedAt: null,
    reminderTime: null,
    lock: null,
    ...(record.groupId !== undefined ? { groupId: record.groupId } : {}),
    ...(record.fromGroup !== undefined ? { fromGroup: record.fromGroup } : {}),
    ...(record.durationDays !== undefined ? { durationDays: record.durationDays } : {}),
    ...(record.startDay !== undefined ? { startDay: record.startDay } : {}),
  });
  return parsed.success ? parsed.data : null;
}

/** The local habit with the server's values, field by field, where they are valid and not shielded. */
function habitWithServer(local: Habit, record: ServerHabit, overlay: ReadonlySet<string>): Habit {
  const candidate: Record<string, unknown> = { ...local, archivedAt: null };
  const take = (field: "name" | "icon" | "color" | "schedule" | "createdAt") => {
    if (record[field] === undefined || overlay.has(fieldKey(local.id, field))) return;
    const trial = HabitSchema.safeParse({ ...candidate, [field]: record[field] });
    // An icon or colour this build can't show reads as its fallback; keep the local one instead.
    if (!trial.success) return;
    const value = trial.data[field];
    if ((field === "icon" || field === "color") && value !== record[field]) return;
    candidate[field] = value;
  };
  take("name");
  take("icon");
  take("color");
  take("schedule");
  take("createdAt");
  for (const field of ["groupId", "fromGroup", "durationDays", "startDay"] as const) {
    if (record[field] !== undefined) candidate[field] = record[field];
  }
  const parsed = HabitSchema.safeParse(candidate);
  return parsed.success ? parsed.data : local;
}

function sortKey(record: ServerHabit | undefined): number {
  return typeof record?.order === "number" ? record.order : ORDER_NONE;
}

function noonOf(day: string): string {
  return parseDayKey(day).toISOString();
}

function streakOf(value: unknown): Streak | null {
  if (!isRecord(value)) return null;
  const current = value.current;
  const best = value.best;
  const last = value.lastActiveDay;
  if (typeof current !== "number" || typeof best !== "number" || !(last === null || isDayKey(last))) return null;
  return {
    current: Math.max(0, Math.floor(current)),
    best: Math.max(0, Math.floor(best)),
    lastActiveDay: last,
    freezes: typeof value.freezes === "number" ? value.freezes : 0,
    lastFreezeEarnedAt: typeof value.lastFreezeEarnedAt === "number" ? value.lastFreezeEarnedAt : 0,
  };
}

/** The later run wins; on the same day the longer one. The best is the best of everything seen. */
export function mergeStreaks(local: Streak, server: Streak): Streak {
  const localDay = local.lastActiveDay ?? "";
  const serverDay = server.lastActiveDay ?? "";
  const chosen = serverDay > localDay || (serverDay === localDay && server.current > local.current) ? server : local;
  return { ...chosen, best: Math.max(local.best, server.best, chosen.current) };
}

const sameStreak = (a: Streak, b: Streak) => a.current === b.current && a.best === b.best && a.lastActiveDay === b.lastActiveDay;

function validCatName(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "" && characterCount(value) <= CAT_NAME_MAX;
}

function validCoat(value: unknown): value is string {
  return typeof value === "string" && (COAT_IDS as readonly string[]).includes(value);
}

const isYear = (value: unknown): value is string => typeof value === "string" && /^\d{4}$/.test(value);

export function reconcile(input: ReconcileInput): ReconcileResult {
  const { local, mirror, overlay, today } = input;
  const ops: SyncOp[] = [];
  const events: string[] = [];
  const push = (type: SyncOp["type"], data: Record<string, unknown>) => ops.push({ opId: input.newOpId(), type, data });
  const patch: { -readonly [K in keyof SyncedState]?: SyncedState[K] } = {};
  const dropOpsOf = new Set<string>();

  const synced = new Map(input.syncedIds.map((entry) => [entry.id, entry.seq]));
  const listed = new Set(mirror.habitIds);
  let habits = [...local.habits];
  const indexOf = new Map(habits.map((habit, index) => [habit.id, index]));
  let habitsChanged = false;
  const replace = (habit: Habit) => {
    const at = indexOf.get(habit.id);
    if (at === undefined) {
      indexOf.set(habit.id, habits.length);
      habits.push(habit);
    } else {
      habits[at] = habit;
    }
    habitsChanged = true;
  };

  // 1. Every habit the server lists is synced; each takes the server's record where not shielded.
  for (const id of mirror.habitIds) {
    if (!synced.has(id)) synced.set(id, mirror.seq);
    if (overlay.has(habitKey(id))) continue;
    const record = mirror.habits[id];
    if (record === undefined) continue;
    const at = indexOf.get(id);
    if (at === undefined) {
      if (isDetox({ id }) || (record.lock !== null && record.lock !== undefined)) continue;
      const added = habitFromServer(id, record);
      if (added !== null) replace(added);
      continue;
    }
    const current = habits[at];
    if (current === undefined) continue;
    const merged = habitWithServer(current, record, overlay);
    if (!sameValue(merged, current)) replace(merged);
  }

  // 2. Archived elsewhere: synced, active here, gone from the server's list.
  for (const habit of [...habits]) {
    const addedAt = synced.get(habit.id);
    if (!isActiveHabit(habit) || !isListedHabit(habit) || addedAt === undefined || listed.has(habit.id)) continue;
    // A pending edit here keeps the habit: the user is still working on it on this device.
    const editing = [...overlay].some((key) => key.startsWith(`f:${habit.id}:`));
    if (overlay.has(habitKey(habit.id)) || editing || addedAt > mirror.seq) continue;
    replace({ ...habit, archivedAt: new Date(input.now).toISOString() });
    dropOpsOf.add(habit.id);
    events.push("archived-elsewhere");
  }

  // 3. Habits only this device has: created on the server, unless that would pass the limit.
  let conflict = input.conflict;
  let heldBack: string[] = [];
  const fresh = habits.filter(
    (habit) =>
      isActiveHabit(habit) &&
      isListedHabit(habit) &&
      !synced.has(habit.id) &&
      !overlay.has(habitKey(habit.id)) &&
      !input.heldBack.has(habit.id) &&
      !(input.refused?.has(habit.id) ?? false),
  );
  if (conflict.kind !== "resolving") {
    if (fresh.length > 0 && mirror.habitIds.length + fresh.length > MAX_ACTIVE) {
      const conflictId = conflictIdOf(mirror.habitIds);
      const localIds = fresh.map((habit) => habit.id);
      const same = conflict.kind === "over_limit" && conflict.conflictId === conflictId && sameValue(conflict.localIds, localIds);
      conflict = same ? conflict : { kind: "over_limit", conflictId, serverIds: [...mirror.habitIds], localIds, detectedAt: input.now };
      heldBack = localIds;
    } else {
      if (conflict.kind === "over_limit") conflict = { kind: "none" };
      const from = mirror.progress?.from ?? windowStartFor(today);
      for (const habit of fresh) {
        push("habit.create", { habitId: habit.id, fields: habitFields(habit), hlc: input.nextHlc() });
        if (local.logs.some((log) => log.habitId === habit.id && dayIndex(log.day) >= dayIndex(from) && dayIndex(log.day) < dayIndex(from) + BITSET_DAYS)) {
          push("progress.backfill", { habits: { [habit.id]: progressOf(habit.id, local.logs, from) } });
        }
      }
    }
  }
  heldBack = [...new Set([...heldBack, ...input.heldBack])];

  // 4. The server's order, unless an order of this device is still on its way.
  const orderPending = input.outbox.some((op) => op.type === "habit.edit" && isRecord(op.data.fields) && "order" in op.data.fields);
  if (!orderPending) {
    const positions: number[] = [];
    habits.forEach((habit, index) => {
      if (isActiveHabit(habit) && isListedHabit(habit)) positions.push(index);
    });
    const placed = positions
      .map((index) => habits[index] as Habit)
      .sort(
        (a, b) =>
          sortKey(mirror.habits[a.id]) - sortKey(mirror.habits[b.id]) ||
          (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0) ||
          (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
      );
    const reordered = [...habits];
    positions.forEach((index, i) => {
      reordered[index] = placed[i] as Habit;
    });
    if (reordered.some((habit, i) => habit !== habits[i])) {
      habits = reordered;
      habitsChanged = true;
    }
  }
  if (habitsChanged) patch.habits = habits;

  // 5. Ticks from the server's bits, for the 416 days up to tomorrow.
  const progress = mirror.progress;
  let logs: HabitLog[] = [...local.logs];
  let logsChanged = false;
  if (progress !== null) {
    const tomorrow = shiftDay(today, TICK_AHEAD);
    const firstDay = shiftDay(tomorrow, -(BITSET_DAYS - 1));
    const windowStart = dayIndex(progress.from);
    for (const habit of habits) {
      if (!isActiveHabit(habit) || !listed.has(habit.id) || overlay.has(habitKey(habit.id))) continue;
      const entry = progress.h[habit.id];
      const bits = entry === undefined ? null : decodeBitset(entry.b);
      if (bits === null || entry === undefined) continue;
      const stampWalls = new Map<string, number>();
      for (const stamp of decodeStamps(entry.t ?? "") ?? []) {
        const parsed = parseHlc(stamp.hlc);
        if (parsed !== null) stampWalls.set(stamp.day, parsed.wall);
      }
      const backfillPending = overlay.has(backfillKey(habit.id));
      const localDays = new Map(logs.filter((log) => log.habitId === habit.id).map((log) => [log.day, log]));
      const added: HabitLog[] = [];
      const removed = new Set<string>();
      for (let index = dayIndex(firstDay); index <= dayIndex(tomorrow); index++) {
        const offset = index - windowStart;
        if (offset < 0 || offset >= BITSET_DAYS) continue;
        const day = shiftDay(firstDay, index - dayIndex(firstDay));
        if (overlay.has(tickKey(habit.id, day))) continue;
        const set = bitAt(bits, offset);
        const logged = localDays.has(day);
        if (set && !logged) {
          const wall = stampWalls.get(day);
          added.push({ habitId: habit.id, day, completedAt: wall === undefined ? noonOf(day) : new Date(wall).toISOString(), coins: 0 });
        } else if (!set && logged && !backfillPending) {
          removed.add(day);
        }
      }
      if (added.length > 0 || removed.size > 0) {
        logs = [...logs.filter((log) => log.habitId !== habit.id || !removed.has(log.day)), ...added];
        logsChanged = true;
      }
    }
  }
  if (logsChanged) patch.logs = logs;

  // 6. The day streak.
  const serverStreak = streakOf(mirror.sections.streak);
  if (!overlay.has(STREAK_KEY)) {
    if (serverStreak !== null) {
      const merged = mergeStreaks(local.streak, serverStreak);
      if (!sameStreak(merged, local.streak)) patch.streak = merged;
      if (!sameStreak(merged, serverStreak)) push("streak.set", { ...merged });
    } else if (local.streak.lastActiveDay !== null) {
      push("streak.set", { ...local.streak });
    }
  }

  // 7. The profile: the coat and the name by their clocks, the rest by their own rules.
  const profile = isRecord(mirror.sections.profile) ? mirror.sections.profile : {};
  const fieldHlcs = isRecord(profile.h) ? profile.h : {};
  let stamps = input.stamps;
  const weigh = (field: "catName" | "catColor", localValue: string, valid: (value: unknown) => value is string, send: boolean) => {
    if (overlay.has(profileKey(field))) return;
    const serverValue = profile[field];
    const serverHlc = typeof fieldHlcs[field] === "string" ? (fieldHlcs[field] as string) : null;
    const stamp = stamps[field];
    if (valid(serverValue) && serverValue !== localValue && (stamp === undefined || (serverHlc !== null && stamp < serverHlc))) {
      patch[field] = serverValue;
      if (serverHlc !== null) stamps = { ...stamps, [field]: serverHlc };
    } else if (send && stamp !== undefined && (serverHlc === null || stamp > serverHlc) && serverValue !== localValue) {
      push("profile.set", { fields: { [field]: localValue }, hlc: stamp });
    }
  };
  weigh("catColor", local.catColor, validCoat, true);
  // The name travels with the wallet sync's own profile message; here it is only taken.
  weigh("catName", local.catName, validCatName, false);

  const meta: ProgressMeta = local.meta;
  const fields: Record<string, unknown> = {};
  let nextMeta: ProgressMeta = meta;
  if (!overlay.has(profileKey("metOn"))) {
    const serverMet = isDayKey(profile.metOn) ? profile.metOn : null;
    const earliest = [meta.metOn, serverMet].filter((day): day is string => day !== null).sort()[0] ?? null;
    if (earliest !== meta.metOn) nextMeta = { ...nextMeta, metOn: earliest };
    if (earliest !== null && earliest !== serverMet) fields.metOn = earliest;
  }
  if (!overlay.has(profileKey("yearCardSeenFor"))) {
    const serverYear = isYear(profile.yearCardSeenFor) ? profile.yearCardSeenFor : null;
    const latest = [meta.yearCardSeenFor, serverYear].filter((year): year is string => year !== null).sort().at(-1) ?? null;
    if (latest !== meta.yearCardSeenFor) nextMeta = { ...nextMeta, yearCardSeenFor: latest };
    if (latest !== null && latest !== serverYear) fields.yearCardSeenFor = latest;
  }
  if (!overlay.has(profileKey("bestStreaks"))) {
    const serverBests: RememberedBests = cleanRememberedBests(profile.bestStreaks);
    const existing = habits.map((habit) => habit.id);
    const settled = computedBests(habits, patch.logs ?? local.logs, today);
    const merged = mergeRememberedBests([meta.bestStreaks, serverBests, settled], existing);
    if (!sameValue(merged, meta.bestStreaks)) nextMeta = { ...nextMeta, bestStreaks: merged };
    const ahead = bestsAheadOf(merged, serverBests);
    if (Object.keys(ahead).length > 0) fields.bestStreaks = ahead;
  }
  if (nextMeta !== meta) patch.meta = nextMeta;
  if (Object.keys(fields).length > 0) push("profile.set", { fields, hlc: input.nextHlc() });

  const syncedIds = [...synced.entries()].map(([id, seq]) => ({ id, seq })).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return { patch, syncedIds, ops, dropOpsOf, conflict, heldBack, events };
}

// ---- the first join of an account on this installation ----

export interface FirstJoinInput {
  readonly local: SyncedState;
  readonly mirror: Mirror;
  readonly overlay: ReadonlySet<string>;
  readonly outbox: readonly SyncOp[];
  readonly today: string;
  readonly nextHlc: () => string;
  readonly newOpId: () => string;
}

/**
 * What this device had before it knew the account, merged in once: archived habits the server
 * never saw, old ticks as a backfill, recent ticks as ticks of their own, and focus minutes the
 * server's days lack. Recent ticks go as ticks rather than bits because reconcile would
 * otherwise take the server's empty days for unticks and remove them.
 */
export function firstJoinOps(input: FirstJoinInput): SyncOp[] {
  const { local, mirror, overlay, today } = input;
  const ops: SyncOp[] = [];
  const push = (type: SyncOp["type"], data: Record<string, unknown>) => ops.push({ opId: input.newOpId(), type, data });
  const listed = new Set(mirror.habitIds);
  const from = mirror.progress?.from ?? windowStartFor(today);

  // 1. Archived habits the server doesn't list.
  for (const habit of local.habits) {
    if (isActiveHabit(habit) || isDetox(habit) || listed.has(habit.id) || overlay.has(habitKey(habit.id))) continue;
    push("habit.archive", { habitId: habit.id, hlc: input.nextHlc(), reason: "user", snapshot: snapshotOf(habit, local.logs, today, from) });
  }

  // 2. Logged days of habits the server lists: settled ones as bits, recent ones as ticks.
  const backfill: Record<string, { from: string; b: string }> = {};
  const oldest = shiftDay(today, -TICK_BACK);
  const settledTo = shiftDay(today, -SETTLED_FROM);
  const tickTo = shiftDay(today, TICK_AHEAD);
  for (const habit of local.habits) {
    if (!isActiveHabit(habit) || !listed.has(habit.id)) continue;
    const serverBits = decodeBitset(mirror.progress?.h[habit.id]?.b) ?? bitsetOf(from, []);
    const logs = local.logs.filter((log) => log.habitId === habit.id);
    const settled = logs.filter((log) => log.day >= oldest && log.day <= settledTo).map((log) => log.day);
    const bits = bitsetOf(from, settled);
    let adds = false;
    for (let i = 0; i < BITSET_DAYS; i++) {
      if (bitAt(bits, i) && !bitAt(serverBits, i)) adds = true;
      if (bitAt(serverBits, i)) bits[i >> 3] = (bits[i >> 3] ?? 0) | (1 << (i & 7));
    }
    if (adds) backfill[habit.id] = { from, b: encodeBitset(bits) };
    for (const log of logs) {
      if (log.day <= settledTo || log.day > tickTo || overlay.has(tickKey(habit.id, log.day))) continue;
      const offset = dayIndex(log.day) - dayIndex(from);
      if (bitAt(serverBits, offset)) continue;
      const wall = Date.parse(log.completedAt);
      push("habit.tick", {
        habitId: habit.id,
        day: log.day,
        done: true,
        hlc: formatHlc({ wall: Number.isFinite(wall) ? wall : 0, counter: 0, node: MIGRATION_NODE }),
        coins: log.coins ?? 0,
      });
    }
  }

  // 3. Focus minutes per day that the server's rolling days don't have yet.
  const pending = new Set(input.outbox.filter((op) => op.type === "focus.add").map((op) => op.data.sessionId));
  const firstFocusDay = shiftDay(today, -ROLLING_BACK);
  const sums = new Map<string, { focusMin: number; focusN: number }>();
  for (const session of local.focus) {
    if (session.status === "running" || pending.has(session.id)) continue;
    const minutes = wholeMinutes(session);
    const day = sessionDay(session);
    if (minutes < 1 || day < firstFocusDay || day > today) continue;
    const sum = sums.get(day) ?? { focusMin: 0, focusN: 0 };
    sums.set(day, { focusMin: Math.min(sum.focusMin + minutes, FOCUS_DAY_MINUTES_MAX), focusN: Math.min(sum.focusN + 1, FOCUS_DAY_SESSIONS_MAX) });
  }
  const rolling = decodeRolling(mirror.progress?.days);
  const days: Record<string, { focusMin: number; focusN: number }> = {};
  for (const [day, sum] of [...sums.entries()].sort()) {
    const server = rolling === null ? null : rollingOn(rolling, day);
    if (server === null || sum.focusMin > server.focusMin || sum.focusN > server.focusN) days[day] = sum;
  }
  if (Object.keys(backfill).length > 0 || Object.keys(days).length > 0) {
    push("progress.backfill", { habits: backfill, ...(Object.keys(days).length > 0 ? { days } : {}) });
  }
  return ops;
}
