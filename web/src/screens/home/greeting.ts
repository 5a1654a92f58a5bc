import type { TextKey } from "../../i18n";
import { tuning } from "../../tuning";

// The home screen greets by the time of day. The morning starts with the application day, so the
// small hours still belong to the night before, as they do for the habits.

export const AFTERNOON_FROM_HOUR = 12;
export const EVENING_FROM_HOUR = 17;
export const NIGHT_FROM_HOUR = 22;

export type GreetingKey = Extract<TextKey, `home.greeting.${string}`>;

/** The greeting for a local hour of the day, 0 to 23. */
export function greetingFor(hour: number): GreetingKey {
  if (hour >= NIGHT_FROM_HOUR || hour < tuning.dayBoundaryHour) return "home.greeting.night";
  if (hour >= EVENING_FROM_HOUR) return "home.greeting.evening";
  if (hour >= AFTERNOON_FROM_HOUR) return "home.greeting.afternoon";
  return "home.greeting.morning";
}
