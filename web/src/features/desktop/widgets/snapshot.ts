import { atom } from "jotai/vanilla";
import { catColorAtom, catStateAtom } from "../../cat";
import { countedHabitsOf, countedTodayHabitsAtom, habitLogsAtom, habitsAtom, isActive, streakAtom, todayHabitsOf } from "../../habits";
import { onboardingAtom } from "../../onboarding";
import { themeIdAtom } from "../../settings";
import { addDays, clockAtom, todayKeyAtom } from "../../../time";
import { tuning } from "../../../tuning";
import type { WidgetSnapshot } from "./desktopWidgets";

// The desktop widgets' snapshot, worked out live from the app's own cells whenever one of them
// changes. The phone keeps its stored copy ("widget.snapshot") for widgets that run without the
// app; the desktop's widgets are fed by the page that holds the cells.

export const desktopWidgetSnapshotAtom = atom((get): WidgetSnapshot => {
  const habits = get(habitsAtom);
  const streak = get(streakAtom);
  const tomorrow = addDays(get(todayKeyAtom), 1);
  return {
    onboardingDone: get(onboardingAtom).completed,
    dayBoundaryHour: tuning.dayBoundaryHour,
    cat: { name: get(catStateAtom).name, color: get(catColorAtom) },
    themeId: get(themeIdAtom),
    streak: { current: streak.current, best: streak.best, lastQualifiedDay: streak.lastActiveDay ?? "" },
    todaysHabits: get(countedTodayHabitsAtom).map(({ habit, done }) => ({ id: habit.id, name: habit.name, done })),
    // Habits kept off the lists (the phone's locked ones) still count as habits the user has.
    hasHabits: habits.some(isActive),
    tomorrow: {
      day: tomorrow,
      habits: countedHabitsOf(todayHabitsOf(habits, get(habitLogsAtom), tomorrow)).map(({ habit }) => ({ id: habit.id, name: habit.name })),
    },
    updatedAt: get(clockAtom),
  };
});
