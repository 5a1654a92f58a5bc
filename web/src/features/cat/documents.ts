import { z } from "zod";
import { persistedAtom, storageKeys } from "../../storage";
import { isDayKey, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import { characterCount } from "../../characters";
import { COAT_IDS, DEFAULT_COAT, type CoatId } from "./coats";

export * from "./coats";

// The cat's stored documents: its state (name, energy, affection and the times its rules need),
// today's petting and greeting counters, and its coat. Every field falls back on its own, so one
// odd value (a phone from a newer build, a hand-edited store) never costs the user their cat.

/** White space runs become one blank and the ends go. */
export function normalizeCatName(name: string): string {
  return name.replace(/\s+/gu, " ").trim();
}


export type CatNameProblem = "empty" | "too-long";
export type CatNameCheck = { ok: true; name: string } | { ok: false; problem: CatNameProblem };

/** A name as typed, normalised, or the reason it can't be the cat's name. */
export function checkCatName(typed: string): CatNameCheck {
  const name = normalizeCatName(typed);
  if (name.length === 0) return { ok: false, problem: "empty" };
  if (characterCount(name) > tuning.cat.nameMaxLength) return { ok: false, problem: "too-long" };
  return { ok: true, name };
}

/** A number kept within its range: one that is out of range is brought back in, not thrown away. */
function boundedNumber(min: number, max: number, fallback: number) {
  return z
    .unknown()
    .transform((value) =>
      typeof value === "number" && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback,
    )
    .default(fallback);
}

const instant = () => boundedNumber(0, Number.MAX_SAFE_INTEGER, 0);

const catName = z
  .unknown()
  .transform((name) => {
    const checked = typeof name === "string" ? checkCatName(name) : null;
    return checked?.ok ? checked.name : tuning.cat.defaultName;
  })
  .default(tuning.cat.defaultName);

/** A new cat's energy and affection: rested, and fond of the user without being smitten yet. */
export const NEW_CAT_ENERGY = 80;
export const NEW_CAT_AFFECTION = 60;

export const CatStateSchema = z.looseObject({
  name: catName,
  energy: boundedNumber(0, tuning.cat.energy.max, NEW_CAT_ENERGY),
  affection: boundedNumber(tuning.cat.affection.floor, tuning.cat.affection.max, NEW_CAT_AFFECTION),
  lastSeenAt: instant(),
  /** The overlay cat stays away until then. */
  quietUntil: instant(),
  lastRoomEditAt: instant(),
});
export type CatState = z.output<typeof CatStateSchema>;
export const DEFAULT_CAT_STATE: CatState = Object.freeze(CatStateSchema.parse({}));

const dayKeySchema = z.string().refine(isDayKey, { message: "not a day key" });

export const CatPlaySchema = z.looseObject({
  day: z.string().default("").catch(""),
  petsToday: z.number().int().min(0).default(0).catch(0),
  greetedDay: dayKeySchema.nullable().default(null).catch(null),
  energyTickAt: instant(),
});
export type CatPlay = z.output<typeof CatPlaySchema>;
export const DEFAULT_CAT_PLAY: CatPlay = Object.freeze(CatPlaySchema.parse({}));

/** The counters as they stand on `day`: a new day's petting counts from 0. */
export function playOn(play: CatPlay, day: DayKey): CatPlay {
  return play.day === day ? play : { ...play, day, petsToday: 0 };
}

export const CatColorSchema = z.enum(COAT_IDS).default(DEFAULT_COAT).catch(DEFAULT_COAT);

export const catStateAtom = persistedAtom<CatState>(storageKeys.cat, CatStateSchema, DEFAULT_CAT_STATE);
export const catPlayAtom = persistedAtom<CatPlay>(storageKeys.catPlay, CatPlaySchema, DEFAULT_CAT_PLAY);
export const catColorAtom = persistedAtom<CoatId>(storageKeys.catColor, CatColorSchema, DEFAULT_COAT);
