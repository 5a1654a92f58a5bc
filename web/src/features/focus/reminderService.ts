import { atom } from "jotai/vanilla";
import type { AppJotaiStore } from "../../app/store";
import { clockAtom, todayKeyAtom } from "../../time";
import { catStateAtom, dueOn, habitLogsAtom, habitsAtom, isActive, isDoneOn, isListed } from "../habits";
import { onboardingAtom } from "../onboarding";
import { focusCurrentAtom, focusHistoryAtom, focusRunAtom, remindersAtom } from "./documents";
import { focusHistoryTotalsAtom } from "./engine";
import { reminderPlan, type PlannedReminder } from "./reminders";

// The "reminders" root service: keeps the system's scheduled notifications equal to the plan.
// A platform says whether the app may notify; the desktop never may, so there the plan stays
// empty, nothing is scheduled, and the cat's lines serve only the session layer.

export interface NotificationPort {
  /** Replaces everything scheduled before with `plan`. */
  readonly schedule: (plan: readonly PlannedReminder[]) => void;
}

/** Whether this platform lets the app show notifications. The desktop shell offers none. */
export const notificationsPermittedAtom = atom(false);

/** The notifications the app would have scheduled now; empty where it may not notify. */
export const reminderPlanAtom = atom<readonly PlannedReminder[]>((get) => {
  if (!get(notificationsPermittedAtom)) return [];
  const logs = get(habitLogsAtom);
  const history = get(focusHistoryAtom);
  const today = get(todayKeyAtom);
  const habits = get(habitsAtom).filter((habit) => isActive(habit) && isListed(habit));
  return reminderPlan({
    now: get(clockAtom),
    firstRunComplete: get(onboardingAtom).completed,
    permitted: true,
    prefs: get(remindersAtom),
    session: get(focusCurrentAtom),
    run: get(focusRunAtom),
    history,
    habits: habits.map(({ id, name, icon, reminderTime }) => ({ id, name, icon, reminderTime })),
    dueAndOpen: (habitId, day) => {
      const habit = habits.find((entry) => entry.id === habitId);
      return habit !== undefined && dueOn(habit, logs, day) !== undefined && !isDoneOn(habitId, logs, day);
    },
    activeToday: logs.some((log) => log.day === today) || get(focusHistoryTotalsAtom).activeDays.has(today),
    cat: get(catStateAtom).name,
  });
});

const nowhere: NotificationPort = { schedule: () => {} };

/** Hands every new plan to the platform's notifications. Returns the function that stops it. */
export function startReminders(store: AppJotaiStore, port: NotificationPort = nowhere): () => void {
  let last = "";
  const push = (): void => {
    const plan = store.get(reminderPlanAtom);
    const text = JSON.stringify(plan);
    if (text === last) return;
    last = text;
    port.schedule(plan);
  };
  const unsubscribe = store.sub(reminderPlanAtom, push);
  push();
  return unsubscribe;
}
