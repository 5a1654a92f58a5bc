import { en, type TextKey, type TextTable } from "./en";

/**
 * Keys that English has and the other languages don't have yet. Every other table spreads
 * `untranslated`, so a key listed here shows in English there rather than failing the build,
 * while a key that is neither listed nor translated still is a type error. Once every table has
 * a key, take it off the list.
 */
export const UNTRANSLATED_KEYS = [
  "room.floor.1.1.a",
  "room.floor.1.1.b",
  "room.floor.1.2.a",
  "room.floor.1.2.b",
  "room.floor.1.3.a",
  "room.floor.1.3.b",
  "room.floor.1.4.a",
  "room.floor.1.4.b",
  "room.floor.1.5.a",
  "room.floor.1.5.b",
  "room.floor.1.6.a",
  "room.floor.1.6.b",
  "room.floor.1.7.a",
  "room.floor.1.7.b",
  "room.floor.2.1.a",
  "room.floor.2.1.b",
  "room.floor.2.2.a",
  "room.floor.2.2.b",
  "room.floor.2.3.a",
  "room.floor.2.3.b",
  "room.floor.2.4.a",
  "room.floor.2.4.b",
  "room.floor.2.5.a",
  "room.floor.2.5.b",
  "room.floor.2.6.a",
  "room.floor.2.6.b",
  "room.floor.2.7.a",
  "room.floor.2.7.b",
  "room.floor.3.1.a",
  "room.floor.3.1.b",
  "room.floor.3.2.a",
  "room.floor.3.2.b",
  "room.floor.3.3.a",
  "room.floor.3.3.b",
  "room.floor.3.4.a",
  "room.floor.3.4.b",
  "room.floor.3.5.a",
  "room.floor.3.5.b",
  "room.floor.3.6.a",
  "room.floor.3.6.b",
  "room.floor.3.7.a",
  "room.floor.3.7.b",
  "room.floor.noHabits.1.a",
  "room.floor.noHabits.1.b",
  "room.floor.noHabits.2.a",
  "room.floor.noHabits.2.b",
  "room.floor.after.a",
  "room.floor.after.b",
  "room.floor.beans.one",
  "room.floor.beans.other",
] as const satisfies readonly TextKey[];

type UntranslatedKey = (typeof UNTRANSLATED_KEYS)[number];

export const untranslated = Object.fromEntries(UNTRANSLATED_KEYS.map((key) => [key, en[key]])) as Pick<
  TextTable,
  UntranslatedKey
>;
