import { tuning } from "../../tuning";
import { characterCount, normalizeHabitName } from "./documents";

export type HabitNameProblem = "empty" | "too-long";

/** Why a habit name can't be used once normalised, or null when it can. */
export function validateHabitName(name: string): HabitNameProblem | null {
  const normalized = normalizeHabitName(name);
  if (normalized.length === 0) return "empty";
  if (characterCount(normalized) > tuning.habits.nameMaxLength) return "too-long";
  return null;
}
