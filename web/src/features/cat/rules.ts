import { dayKeyOf, diffDays, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import { playOn, type CatPlay, type CatState } from "./documents";
import { CAT_LINES, GREETING_LINES, RETURN_LINES, type CatLineKey } from "./lines";

// The cat's rules as plain functions of its documents and the time: mood, energy and affection,
// petting, the quiet time after a shoo, and the daily greeting. Nothing here reads a clock or
// writes a store; the caller passes `now` and stores what comes back.

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

/** The day the return line's rotation counts from. */
export const RETURN_LINE_EPOCH: DayKey = "2026-01-01";

export type CatMood = "sleepy" | "curious" | "playful" | "lonely" | "content";

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function withEnergy(cat: CatState, change: number): CatState {
  return { ...cat, energy: clamp(cat.energy + change, 0, tuning.cat.energy.max) };
}

/** Affection moved by `change`, kept between its floor and its maximum. */
export function withAffection(cat: CatState, change: number): CatState {
  const { floor, max } = tuning.cat.affection;
  return { ...cat, affection: clamp(cat.affection + change, floor, max) };
}

/** The first rule that holds, in this order. */
export function moodOf(cat: CatState, now: number): CatMood {
  const { energy, affection } = tuning.cat;
  if (cat.energy < energy.sleepyBelow) return "sleepy";
  const sinceEdit = now - cat.lastRoomEditAt;
  if (cat.lastRoomEditAt > 0 && sinceEdit >= 0 && sinceEdit < tuning.cat.curiousWindowMs) return "curious";
  if (cat.energy > energy.playfulAbove && cat.affection > affection.playfulAbove) return "playful";
  if (cat.affection < affection.lonelyBelow) return "lonely";
  return "content";
}

/** A stored instant the rules can measure from: set, and not after now (a clock set back). */
function usableSince(at: number, now: number): boolean {
  return at > 0 && at <= now;
}

export type CatDocuments = { cat: CatState; play: CatPlay };

/**
 * The minute tick: energy moves by the whole minutes since the last tick, up while the cat
 * sleeps and down while it is awake. The part-minute left over carries to the next tick. A tick
 * time never set, or one in the future, moves nothing and starts counting from now.
 */
export function tickEnergy({ cat, play }: CatDocuments, now: number, asleep: boolean): CatDocuments {
  if (!usableSince(play.energyTickAt, now)) return { cat: { ...cat, lastSeenAt: now }, play: { ...play, energyTickAt: now } };
  const minutes = Math.floor((now - play.energyTickAt) / MINUTE_MS);
  const { perFiveMinuteSleep, perAwakeMinute } = tuning.cat.energy;
  const perMinute = asleep ? perFiveMinuteSleep / 5 : perAwakeMinute;
  return {
    // Seen now: a window closed without a background notice then counts as away only from here.
    cat: { ...withEnergy(cat, minutes * perMinute), lastSeenAt: now },
    play: { ...play, energyTickAt: play.energyTickAt + minutes * MINUTE_MS },
  };
}

/**
 * Back after an absence (the app closed or in the background): the time away rests the cat by
 * the hour and costs affection by the whole day. The time is counted here once, as hours closed;
 * the minute tick then starts from now, so it can't count the same hours again as awake minutes.
 * Without a usable last-seen time (a first start, a clock set back) there is no absence to apply.
 */
export function returned({ cat, play }: CatDocuments, now: number): CatDocuments {
  const rested = { ...play, energyTickAt: now };
  if (!usableSince(cat.lastSeenAt, now) || !usableSince(play.energyTickAt, now)) {
    return { cat: { ...cat, lastSeenAt: now }, play: rested };
  }
  const away = now - cat.lastSeenAt;
  const { perHourClosed } = tuning.cat.energy;
  const moved = withAffection(withEnergy(cat, (away / HOUR_MS) * perHourClosed), Math.floor(away / DAY_MS) * tuning.cat.affection.perDayAway);
  return { cat: { ...moved, lastSeenAt: now }, play: rested };
}

/** Going to the background: the absence is measured from here. */
export function wentAway(cat: CatState, now: number): CatState {
  return { ...cat, lastSeenAt: now };
}

export type Petted = CatDocuments & { line: CatLineKey | null };

/** One pet: affection up, and every third pet of the day a purr ("prrrRRR" from a lonely cat). */
export function petted({ cat, play }: CatDocuments, now: number): Petted {
  const today = playOn(play, dayKeyOf(now));
  const petsToday = today.petsToday + 1;
  const line: CatLineKey | null =
    petsToday % 3 === 0 ? (moodOf(cat, now) === "lonely" ? CAT_LINES.purrLonely : CAT_LINES.purr) : null;
  return { cat: withAffection(cat, tuning.cat.affection.perPet), play: { ...today, petsToday }, line };
}

/** The first habit tick or finished session of the day. */
export function activeDay(cat: CatState): CatState {
  return withAffection(cat, tuning.cat.affection.perActiveDay);
}

/** An item placed in the room. */
export function propPlaced(cat: CatState): CatState {
  return withAffection(cat, tuning.cat.affection.perPropPlaced);
}

/** The room was edited: the cat is curious for a while. */
export function roomEdited(cat: CatState, now: number): CatState {
  return { ...cat, lastRoomEditAt: now };
}

/** Shooed: the overlay cat stays away for a while. */
export function shooed(cat: CatState, now: number): CatState {
  return { ...cat, quietUntil: now + tuning.cat.shooQuietMs };
}

export function isQuiet(cat: CatState, now: number): boolean {
  return now < cat.quietUntil;
}

function mod(value: number, by: number): number {
  return ((value % by) + by) % by;
}

/** The line for the local hour: late from 22:00 to 04:59, then morning, afternoon, evening. */
export function greetingLineAt(now: number): CatLineKey {
  const hour = new Date(now).getHours();
  if (hour >= 22 || hour < 5) return GREETING_LINES.late;
  if (hour < 12) return GREETING_LINES.morning;
  if (hour < 18) return GREETING_LINES.afternoon;
  return GREETING_LINES.evening;
}

/** The return line of `today`: the rotation runs through the four lines a day at a time. */
export function returnLineOn(today: DayKey): CatLineKey {
  // A clock before the epoch gives a negative count; the index still lands on a line.
  return RETURN_LINES[mod(diffDays(today, RETURN_LINE_EPOCH), RETURN_LINES.length)]!;
}

export type Greeting = { play: CatPlay; line: CatLineKey | null };

/**
 * Once per application day: a return line when the last active day is two days or more ago,
 * otherwise the line for the hour. `lastActiveDay` is the day streak's (null when never active).
 */
export function greet(play: CatPlay, now: number, lastActiveDay: DayKey | null): Greeting {
  const today = dayKeyOf(now);
  if (play.greetedDay === today) return { play, line: null };
  const away = lastActiveDay !== null && diffDays(today, lastActiveDay) >= 2;
  return { play: { ...play, greetedDay: today }, line: away ? returnLineOn(today) : greetingLineAt(now) };
}
