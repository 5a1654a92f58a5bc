import type { TextKey } from "../../i18n";
import type { HabitColour, HabitSchedule } from "./documents";
import type { HabitIcon } from "./icons";

// Ready-made habits for the add form. The name is a text of the interface language, taken when
// the habit is added; after that it is the user's own name like any other.

export interface HabitTemplate {
  readonly id: string;
  readonly nameKey: TextKey;
  readonly icon: HabitIcon;
  readonly color: HabitColour;
  readonly schedule: HabitSchedule;
}

const daily: HabitSchedule = { type: "daily" };

export const HABIT_TEMPLATES: readonly HabitTemplate[] = [
  { id: "drink-water", nameKey: "habits.template.drink-water", icon: "water", color: "accent", schedule: daily },
  { id: "walk", nameKey: "habits.template.walk", icon: "walk", color: "habitBlue", schedule: daily },
  { id: "read", nameKey: "habits.template.read", icon: "book", color: "accentSecondary", schedule: daily },
  { id: "stretch", nameKey: "habits.template.stretch", icon: "stretch", color: "danger", schedule: daily },
  { id: "journal", nameKey: "habits.template.journal", icon: "journal", color: "inkSecondary", schedule: daily },
  { id: "no-phone", nameKey: "habits.template.no-phone", icon: "no-phone", color: "accent", schedule: daily },
  { id: "tidy", nameKey: "habits.template.tidy", icon: "tidy", color: "coin", schedule: daily },
  { id: "meditate", nameKey: "habits.template.meditate", icon: "meditate", color: "habitBlue", schedule: daily },
];
