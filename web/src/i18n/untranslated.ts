import { en, type TextKey, type TextTable } from "./en";

/**
 * Keys that English has and the other languages don't have yet. Every other table spreads
 * `untranslated`, so a key listed here shows in English there rather than failing the build,
 * while a key that is neither listed nor translated still is a type error. Once every table has
 * a key, take it off the list.
 */
export const UNTRANSLATED_KEYS = [
] as const satisfies readonly TextKey[];

type UntranslatedKey = (typeof UNTRANSLATED_KEYS)[number];

export const untranslated = Object.fromEntries(UNTRANSLATED_KEYS.map((key) => [key, en[key]])) as Pick<
  TextTable,
  UntranslatedKey
>;
