// The application day runs from 04:00 to 04:00 local time, so a habit ticked after midnight
// still counts for the evening it belongs to. A day is named by its key, "YYYY-MM-DD".
//
// Arithmetic on keys goes through local noon of the key's date: noon is never inside a
// daylight-saving jump, and two noons a calendar day apart are 23 to 25 hours apart, which
// rounds to exactly one day.

import { tuning } from "../tuning";

export type DayKey = string;

export const DAY_MS = 86_400_000;

const NOON_HOUR = 12;

// A pattern only: "2024-02-30" passes and is read as 1 March, like the calendar arithmetic below
// would read it. Keys the application makes itself are always real dates.
const DAY_KEY = /^(\d{4})-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$/;

export function isDayKey(value: unknown): value is DayKey {
  return typeof value === "string" && DAY_KEY.test(value);
}

// The Date constructor reads years 0 to 99 as 1900 to 1999; setFullYear takes them as given.
function localNoon(year: number, monthIndex: number, day: number): Date {
  const date = new Date(0);
  date.setFullYear(year, monthIndex, day);
  date.setHours(NOON_HOUR, 0, 0, 0);
  return date;
}

function keyOfDate(date: Date): DayKey {
  const year = String(date.getFullYear()).padStart(4, "0");
  const month = String(date.getMonth() + 1).padStart(2, "0");
  const day = String(date.getDate()).padStart(2, "0");
  return `${year}-${month}-${day}`;
}

/**
 * The day an instant belongs to: its local calendar date, or the date before when the local
 * clock shows an hour before the day boundary. Reading the wall clock (rather than going back
 * four hours of elapsed time) keeps the boundary at 04:00 on the nights the clocks change.
 */
export function dayKeyOf(ms: number, boundaryHour: number = tuning.dayBoundaryHour): DayKey {
  const at = new Date(ms);
  const dayShift = at.getHours() < boundaryHour ? -1 : 0;
  return keyOfDate(localNoon(at.getFullYear(), at.getMonth(), at.getDate() + dayShift));
}

/** Local noon of the key's date. Throws for a text that isn't a day key. */
export function parseDayKey(key: string): Date {
  const match = DAY_KEY.exec(key);
  if (!match) throw new Error(`invalid day key "${key}"`);
  return localNoon(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
}

/** The key `days` calendar days after `key` (before it for a negative number). */
export function addDays(key: DayKey, days: number): DayKey {
  const noon = parseDayKey(key);
  return keyOfDate(localNoon(noon.getFullYear(), noon.getMonth(), noon.getDate() + days));
}

/** How many days `a` is after `b`: negative when it is before, 0 for the same day. */
export function diffDays(a: DayKey, b: DayKey): number {
  return Math.round((parseDayKey(a).getTime() - parseDayKey(b).getTime()) / DAY_MS);
}

/** The weekday of the key's date, 0 for Sunday to 6 for Saturday. */
export function weekdayOf(key: DayKey): number {
  return parseDayKey(key).getDay();
}
