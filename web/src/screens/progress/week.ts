import { addDays, weekdayOf, type DayKey } from "../../time";

// The week a day belongs to, as the progress views count it: Monday to Sunday.

export const DAYS_PER_WEEK = 7;
const MONDAY = 1;

/** The seven day keys of the week that holds `day`, Monday first. */
export function weekOf(day: DayKey): DayKey[] {
  const sinceMonday = (weekdayOf(day) - MONDAY + DAYS_PER_WEEK) % DAYS_PER_WEEK;
  const monday = addDays(day, -sinceMonday);
  return Array.from({ length: DAYS_PER_WEEK }, (_, index) => addDays(monday, index));
}
