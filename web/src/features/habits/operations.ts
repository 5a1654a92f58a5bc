import { appJotaiStore, type AppJotaiStore } from "../../app/store";
import { showToast } from "../../app/toasts/toasts";
import { t } from "../../i18n";
import { newHabitId } from "../../ids";
import { clockAtom, dayKeyOf, diffDays, isDayKey, now, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import {
  HabitSchema,
  habitLogsAtom,
  habitsAtom,
  ledgerOn,
  progressMetaAtom,
  storedLedgerAtom,
  streakAtom,
  type Habit,
  type HabitColour,
  type HabitLog,
  type HabitSchedule,
} from "./documents";
import { recordLateStreakDay } from "./dayStreak";
import type { HabitIcon } from "./icons";
import { stampToastText } from "./labels";
import { validateHabitName } from "./names";
import {
  grantReward,
  newRewardScope,
  reconcileKeepsakesIn,
  recordStreakToday,
  refundReward,
  settleActiveDay,
  type RewardScope,
} from "./rewards";
import { stampCrossing, type StampFigures } from "./stamps";
import { shownBest } from "./stats";
import { activeDaysOf } from "./totals";
import {
  activeHabitsOf,
  countedHabitsOf,
  focusTotalsAtom,
  isActive,
  isListed,
  lifetimeTotalsAtom,
  todayHabitsOf,
  underActiveLimit,
} from "./views";

// The habit operations. Each reads the documents from the app's jotai store (or the one given),
// replaces the documents it changes, and returns a small result. The time is `now()`, so tests
// set the clock rather than pass it around.

export type TickResult = "checked" | "unchecked";

export interface NewHabit {
  readonly name: string;
  readonly icon: HabitIcon;
  readonly color: HabitColour;
  readonly schedule: HabitSchedule;
  readonly reminderTime?: string | null;
  readonly lock?: Readonly<Record<string, unknown>> | null;
}

/** The fields the edit form changes. */
export type HabitChanges = Partial<Pick<Habit, "name" | "icon" | "color" | "schedule" | "reminderTime">>;

function iso(ms: number): string {
  return new Date(ms).toISOString();
}

function findHabit(store: AppJotaiStore, id: string): Habit | undefined {
  return store.get(habitsAtom).find((habit) => habit.id === id);
}

function replaceHabit(store: AppJotaiStore, habit: Habit): void {
  store.set(habitsAtom, (habits) => habits.map((existing) => (existing.id === habit.id ? habit : existing)));
}

function tickable(habit: Habit | undefined): habit is Habit {
  return habit !== undefined && isActive(habit) && isListed(habit);
}

/** Adds a habit at the end of the list. Null when the active limit is reached or the input is unusable. */
export function addHabit(input: NewHabit, store: AppJotaiStore = appJotaiStore): Habit | null {
  const habits = store.get(habitsAtom);
  if (!underActiveLimit(habits)) return null;
  if (validateHabitName(input.name) !== null) return null;
  const at = now();
  const parsed = HabitSchema.safeParse({
    id: newHabitId(at),
    name: input.name,
    icon: input.icon,
    color: input.color,
    schedule: input.schedule,
    createdAt: iso(at),
    archivedAt: null,
    reminderTime: input.reminderTime ?? null,
    lock: input.lock ?? null,
  });
  if (!parsed.success) return null;
  store.set(habitsAtom, [...habits, parsed.data]);
  return parsed.data;
}

/** Changes a habit's details; a new name is normalised. False (and nothing changed) for unusable input. */
export function updateHabit(id: string, changes: HabitChanges, store: AppJotaiStore = appJotaiStore): boolean {
  const habit = findHabit(store, id);
  if (habit === undefined) return false;
  if (changes.name !== undefined && validateHabitName(changes.name) !== null) return false;
  const parsed = HabitSchema.safeParse({ ...habit, ...changes, id: habit.id, createdAt: habit.createdAt });
  if (!parsed.success) return false;
  replaceHabit(store, parsed.data);
  return true;
}

export function archiveHabit(id: string, store: AppJotaiStore = appJotaiStore): void {
  const habit = findHabit(store, id);
  if (habit === undefined || !isActive(habit)) return;
  replaceHabit(store, { ...habit, archivedAt: iso(now()) });
}

/** Brings an archived habit back. False when the active limit is reached, or for a locked or unknown habit. */
export function restoreHabit(id: string, store: AppJotaiStore = appJotaiStore): boolean {
  const habits = store.get(habitsAtom);
  const habit = habits.find((candidate) => candidate.id === id);
  if (habit === undefined || !isListed(habit)) return false;
  if (isActive(habit)) return true;
  if (!underActiveLimit(habits)) return false;
  replaceHabit(store, { ...habit, archivedAt: null });
  return true;
}

/** Removes an archived habit for good. Its logs stay: the days kept still count. */
export function deleteArchivedHabit(id: string, store: AppJotaiStore = appJotaiStore): void {
  const habit = findHabit(store, id);
  if (habit === undefined || isActive(habit)) return;
  store.set(habitsAtom, (habits) => habits.filter((candidate) => candidate.id !== id));
}

/**
 * Moves an active habit `delta` places up (negative) or down among the active habits, as the
 * user sees them, clamped to the ends. Archived habits keep their places in the stored list, so
 * a move never seems to do nothing because it swapped with a habit that isn't shown.
 */
export function moveHabit(id: string, delta: number, store: AppJotaiStore = appJotaiStore): void {
  const habits = store.get(habitsAtom);
  const shown = activeHabitsOf(habits);
  const from = shown.findIndex((habit) => habit.id === id);
  if (from < 0 || !Number.isInteger(delta)) return;
  const to = Math.min(shown.length - 1, Math.max(0, from + delta));
  if (to === from) return;
  const reordered = [...shown];
  const [moving] = reordered.splice(from, 1);
  reordered.splice(to, 0, moving!);
  const shownIds = new Set(shown.map((habit) => habit.id));
  let next = 0;
  store.set(
    habitsAtom,
    habits.map((habit) => (shownIds.has(habit.id) ? reordered[next++]! : habit)),
  );
}

function stampFigures(store: AppJotaiStore, habit: Habit, today: DayKey): StampFigures {
  const logs = store.get(habitLogsAtom);
  return {
    kept: store.get(lifetimeTotalsAtom).byHabit[habit.id] ?? 0,
    best: shownBest(habit, logs, today, store.get(progressMetaAtom).bestStreaks),
  };
}

function announceStamps(store: AppJotaiStore, habit: Habit, before: StampFigures, scope: RewardScope, today: DayKey): void {
  // A keepsake found by the same tick has its own reveal, which says more than a stamp toast.
  if (scope.revealedKeepsake) return;
  const crossing = stampCrossing(habit, before, stampFigures(store, habit, today));
  if (crossing !== null) showToast(stampToastText(crossing, t), store);
}

function refundLog(store: AppJotaiStore, habit: Habit, log: HabitLog, scope: RewardScope): number {
  const amount = log.coins ?? tuning.rewards.habitComplete;
  store.set(habitLogsAtom, (logs) => logs.filter((entry) => entry !== log));
  refundReward({ coins: amount, source: "habit", label: habit.name }, { store, scope });
  return amount;
}

function habitPay(alreadyPaid: number): number {
  const { habitComplete, habitDailyCoinCap } = tuning.rewards;
  return Math.max(0, Math.min(habitComplete, habitDailyCoinCap - alreadyPaid));
}

/** Ticks or unticks a habit for today. Undefined for an unknown, archived or locked habit. */
export function toggleHabitToday(id: string, store: AppJotaiStore = appJotaiStore): TickResult | undefined {
  const habit = findHabit(store, id);
  if (!tickable(habit)) return undefined;
  const at = now();
  const today = dayKeyOf(at);
  store.set(clockAtom, at);
  const scope = newRewardScope();
  const ledger = ledgerOn(store.get(storedLedgerAtom), today);
  const existing = store.get(habitLogsAtom).find((log) => log.habitId === id && log.day === today);

  if (existing !== undefined) {
    const amount = refundLog(store, habit, existing, scope);
    store.set(storedLedgerAtom, { ...ledger, habitCoinsPaid: Math.max(0, ledger.habitCoinsPaid - amount) });
    return "unchecked";
  }

  const before = stampFigures(store, habit, today);
  const pay = habitPay(ledger.habitCoinsPaid);
  store.set(habitLogsAtom, (logs) => [...logs, { habitId: id, day: today, completedAt: iso(at), coins: pay }]);
  store.set(storedLedgerAtom, { ...ledger, habitCoinsPaid: ledger.habitCoinsPaid + pay });
  if (pay > 0) {
    grantReward({ coins: pay, source: "habit", label: habit.name }, { store, scope });
  } else {
    recordStreakToday(store, at);
    reconcileKeepsakesIn(store, scope);
  }
  settleActiveDay(store, at);
  settleBonus(store, scope);
  announceStamps(store, habit, before, scope, today);
  return "checked";
}

function settleBonus(store: AppJotaiStore, scope: RewardScope): boolean {
  const today = dayKeyOf(now());
  const ledger = ledgerOn(store.get(storedLedgerAtom), today);
  if (ledger.allHabitsBonusPaid) return false;
  const counted = countedHabitsOf(todayHabitsOf(store.get(habitsAtom), store.get(habitLogsAtom), today));
  if (counted.length < tuning.rewards.allHabitsMinScheduled || counted.some((entry) => !entry.done)) return false;
  store.set(storedLedgerAtom, { ...ledger, allHabitsBonusPaid: true });
  grantReward(
    { coins: tuning.rewards.allHabitsBonus, source: "all-habits", label: t("habits.reward.allDone") },
    { store, scope },
  );
  return true;
}

/** Pays the all-habits bonus when every habit counted today is done (at least two) and it wasn't paid today. */
export function settleAllHabitsBonus(store: AppJotaiStore = appJotaiStore): boolean {
  return settleBonus(store, newRewardScope());
}

/**
 * Sets whether a habit was done on a day already past: yesterday or the day before, no further.
 * Used for late ticks from another device and for mending the calendar. `at` is when the change
 * was made there: a log made later than an untick stays (the newer tick wins). Undefined when
 * nothing changed.
 */
export function setHabitOnPastDay(
  id: string,
  day: DayKey,
  done: boolean,
  at: number = now(),
  store: AppJotaiStore = appJotaiStore,
): TickResult | undefined {
  const habit = findHabit(store, id);
  if (!tickable(habit) || !isDayKey(day)) return undefined;
  const today = dayKeyOf(now());
  const age = diffDays(today, day);
  if (age < 1 || age > tuning.habits.watchLateDays) return undefined;
  const scope = newRewardScope();
  const logs = store.get(habitLogsAtom);
  const existing = logs.find((log) => log.habitId === id && log.day === day);

  if (!done) {
    if (existing === undefined || Date.parse(existing.completedAt) > at) return undefined;
    refundLog(store, habit, existing, scope);
    return "unchecked";
  }
  if (existing !== undefined) return undefined;

  const before = stampFigures(store, habit, today);
  const paidThatDay = logs.filter((log) => log.day === day).reduce((sum, log) => sum + (log.coins ?? 0), 0);
  const pay = habitPay(paidThatDay);
  const next = [...logs, { habitId: id, day, completedAt: iso(at), coins: pay }];
  store.set(habitLogsAtom, next);
  grantReward(
    { coins: pay, source: "habit", label: habit.name, countsForStreak: false },
    { store, scope, reconcile: false },
  );
  store.set(streakAtom, (streak) => recordLateStreakDay(streak, day, activeDaysOf(next, store.get(focusTotalsAtom))));
  reconcileKeepsakesIn(store, scope);
  announceStamps(store, habit, before, scope, today);
  return "checked";
}
