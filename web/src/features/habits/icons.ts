// The icons a habit can wear. The names are stored in habit documents and travel to the server
// and to phones, so they never change once shipped; the order matters too, because it is the
// order of the picker and it breaks ties between equally good suggestions.

/** The icons offered first, in the picker's top row and as the suggestion row's last resort. */
export const PRIMARY_HABIT_ICONS = [
  "water",
  "walk",
  "book",
  "stretch",
  "journal",
  "no-phone",
  "tidy",
  "meditate",
  "run",
  "bike",
  "cook",
  "sleep",
  "music",
  "code",
  "study",
  "sunrise",
  "pill",
  "tooth",
  "plant",
  "pray",
  "money",
  "call",
  "art",
  "heart",
] as const;

/**
 * The further icons of the full picker, each group under its title. `title` is the English
 * title; screens show the text under "habits.iconGroup." + id in the interface language.
 */
export const HABIT_ICON_GROUPS = [
  { id: "body", title: "Body", icons: ["swim", "dumbbell", "steps", "scale", "shower", "snowflake"] },
  { id: "food", title: "Food and drink", icons: ["apple", "bowl", "coffee", "no-alcohol", "no-smoking"] },
  { id: "home", title: "Home", icons: ["bed", "laundry", "dishes", "alarm", "calendar", "paw"] },
  { id: "mind", title: "Mind and making", icons: ["language", "edit-pencil", "camera", "leaf", "mountain", "sun", "moon"] },
  { id: "kindness", title: "Money and kindness", icons: ["piggy", "gift", "friends", "star", "sparkle"] },
] as const;

export type HabitIconGroup = (typeof HABIT_ICON_GROUPS)[number];
export type HabitIconGroupId = HabitIconGroup["id"];

/** Every valid icon name: the primary list, then the groups in order. */
export const ALL_HABIT_ICONS = [
  ...PRIMARY_HABIT_ICONS,
  ...HABIT_ICON_GROUPS.flatMap((group) => group.icons),
] as const;

export type HabitIcon = (typeof PRIMARY_HABIT_ICONS)[number] | HabitIconGroup["icons"][number];

/** What a stored icon that this build doesn't know reads as. */
export const FALLBACK_HABIT_ICON: HabitIcon = "heart";

const ICON_SET: ReadonlySet<string> = new Set(ALL_HABIT_ICONS);

export function isHabitIcon(value: unknown): value is HabitIcon {
  return typeof value === "string" && ICON_SET.has(value);
}
