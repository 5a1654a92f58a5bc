import { currentLocale, t as currentT, type Translate } from "../../i18n";
import { parseDayKey, type DayKey } from "../../time";
import type { HabitSchedule } from "./documents";
import type { PawStamp, StampCrossing } from "./stamps";
import type { StreakUnit } from "./stats";

// The words for schedules and stamps. Weekday and month names come from the platform's own
// calendar data for the language's locale, so every language gets its real names.

export type WeekdayForm = "short" | "long";

// 2023-01-01 was a Sunday: the day of this month with the weekday's number is that weekday.
function weekdayDate(weekday: number): Date {
  return new Date(2023, 0, 1 + weekday, 12);
}

/** The name of a weekday (0 = Sunday) in the locale: "Sun" or "Sunday" in English. */
export function weekdayName(weekday: number, form: WeekdayForm, locale: string = currentLocale()): string {
  return new Intl.DateTimeFormat(locale, { weekday: form }).format(weekdayDate(weekday));
}

function sameDays(days: readonly number[], wanted: readonly number[]): boolean {
  const set = new Set(days);
  return set.size === wanted.length && wanted.every((day) => set.has(day));
}

const WORKING_DAYS = [1, 2, 3, 4, 5];
const WEEKEND = [0, 6];

function weeklyLabel(times: number, t: Translate): string {
  return times === 1 ? t("habits.schedule.onceAWeek") : t("habits.schedule.daysAWeek", { n: times });
}

/** The schedule in a few words, for lists: "Weekdays", "Mon Wed Fri", "3 days a week". */
export function scheduleShortLabel(schedule: HabitSchedule, t: Translate = currentT, locale: string = currentLocale()): string {
  if (schedule.type === "daily") return t("habits.schedule.everyDay");
  if (schedule.type === "weekly") return weeklyLabel(schedule.times, t);
  const days = [...new Set(schedule.days)].sort((a, b) => a - b);
  if (days.length === 7) return t("habits.schedule.everyDay");
  if (sameDays(days, WORKING_DAYS)) return t("habits.schedule.weekdays");
  if (sameDays(days, WEEKEND)) return t("habits.schedule.weekends");
  return days.map((day) => weekdayName(day, "short", locale)).join(" ");
}

/** The schedule as a sentence, for the habit screen: "Every weekday", "Every Mon, Wed and Fri". */
export function scheduleSentence(schedule: HabitSchedule, t: Translate = currentT, locale: string = currentLocale()): string {
  if (schedule.type === "weekly") return weeklyLabel(schedule.times, t);
  const days = schedule.type === "daily" ? [] : [...new Set(schedule.days)];
  if (days.length === 0 || days.length === 7) return t("habits.schedule.everyDay");
  if (sameDays(days, WORKING_DAYS)) return t("habits.schedule.everyWeekday");
  if (sameDays(days, WEEKEND)) return t("habits.schedule.everyWeekend");
  if (days.length === 1) return t("habits.schedule.everyOne", { weekday: weekdayName(days[0]!, "long", locale) });
  // Monday first, as people say a week.
  const ordered = days.sort((a, b) => ((a + 6) % 7) - ((b + 6) % 7));
  const list = new Intl.ListFormat(locale, { type: "conjunction" }).format(
    ordered.map((day) => weekdayName(day, "short", locale)),
  );
  return t("habits.schedule.everyList", { list });
}

export function streakLabel(n: number, unit: StreakUnit, t: Translate = currentT): string {
  return t(unit === "week" ? "habits.stamp.streakWeek" : "habits.stamp.streakDay", { n });
}

/** A stamp's line: "Once", "7 times", "10-day streak". */
export function stampLabel(stamp: PawStamp, unit: StreakUnit, t: Translate = currentT): string {
  if (stamp.kind === "streak") return streakLabel(stamp.at, unit, t);
  return stamp.at === 1 ? t("habits.stamp.once") : t("habits.stamp.times", { n: stamp.at });
}

/** A day as day, short month and year: "3 Mar 2025" in English. */
export function formatStampDate(day: DayKey, locale: string = currentLocale()): string {
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", year: "numeric" }).format(parseDayKey(day));
}

export function stampedOnLabel(day: DayKey, t: Translate = currentT, locale: string = currentLocale()): string {
  return t("habits.stamp.stampedOn", { date: formatStampDate(day, locale) });
}

/** The toast for stamps a tick earned: one line, even when both kinds were crossed at once. */
export function stampToastText(crossing: StampCrossing, t: Translate = currentT): string {
  const week = crossing.unit === "week";
  if (crossing.kept !== null && crossing.streak !== null) {
    return t(week ? "habits.stamp.toast.bothWeek" : "habits.stamp.toast.bothDay", {
      kept: crossing.kept,
      streak: crossing.streak,
    });
  }
  if (crossing.streak !== null) {
    return t(week ? "habits.stamp.toast.streakWeek" : "habits.stamp.toast.streakDay", { n: crossing.streak });
  }
  return crossing.kept === 1 ? t("habits.stamp.toast.keptOnce") : t("habits.stamp.toast.kept", { n: crossing.kept ?? 0 });
}

/** "8 of 8 active. Archive one first." */
export function activeLimitMessage(max: number, t: Translate = currentT): string {
  return t("habits.limit", { n: max });
}
