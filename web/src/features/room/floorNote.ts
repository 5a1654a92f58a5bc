import { getLanguage, type LanguageCode, type TextKey, type Translate } from "../../i18n";
import type { DayKey } from "../../time";
import { tuning } from "../../tuning";
import { FLOOR_BRIBE_ROUNDS } from "./documents";
import { fillCat } from "./inflect";

// The note under the floor of Home. Pulling the screen past its end (far enough to arm it) and
// letting go moves the note on one step; the seventh step of a round pays that round's beans.
// One round a day, three in all; after that the floor only says it is a floor. This is the note's
// logic as a reducer; the screen feeds it pulls and releases and pays when it says so.

/** The longest pull, in points. */
export const FLOOR_PULL_MAX = 140;
/** A pull arms once it reaches this share of the longest. */
export const FLOOR_ARM_FRACTION = 0.7;
export const FLOOR_NOTE_STEPS = 7;
/** How long a note stays up after the release. */
export const FLOOR_NOTE_SHOW_MS = 6_000;
/** Without wheel input for this long, a wheel pull counts as let go. */
export const FLOOR_LET_GO_MS = 150;

export interface FloorNoteShown {
  readonly lines: readonly [TextKey, TextKey];
  /** The beans of a paying step. */
  readonly coins?: number;
  readonly until: number;
}

export interface FloorNote {
  /** The day the steps count for: a new day starts the note's round afresh. */
  readonly day: DayKey | null;
  /** Steps shown in today's round, 0 to 7. */
  readonly step: number;
  readonly pull: number;
  readonly armed: boolean;
  readonly shown: FloorNoteShown | null;
}

export const FLOOR_NOTE_START: FloorNote = Object.freeze({ day: null, step: 0, pull: 0, armed: false, shown: null });

export type FloorNoteAction =
  | { readonly type: "pulled"; readonly by: number }
  | {
      readonly type: "released";
      readonly at: number;
      readonly today: DayKey;
      /** The days the rounds were paid ("milestones".floorBribes). */
      readonly paidDays: readonly DayKey[];
      readonly hasHabits: boolean;
    };

export interface FloorNoteStep {
  readonly note: FloorNote;
  /** The release reached a round's last step: pay that round now. */
  readonly pay: boolean;
}

function stepLines(round: number, step: number, hasHabits: boolean): readonly [TextKey, TextKey] {
  if (step === 4 && !hasHabits && round <= 2) return [`room.floor.noHabits.${round}.a` as TextKey, `room.floor.noHabits.${round}.b` as TextKey];
  return [`room.floor.${round}.${step}.a` as TextKey, `room.floor.${round}.${step}.b` as TextKey];
}

export function reduceFloorNote(note: FloorNote, action: FloorNoteAction): FloorNoteStep {
  if (action.type === "pulled") {
    const pull = Math.max(0, Math.min(FLOOR_PULL_MAX, action.by));
    return { note: { ...note, pull, armed: note.armed || pull >= FLOOR_PULL_MAX * FLOOR_ARM_FRACTION }, pay: false };
  }
  const released = { ...note, pull: 0, armed: false };
  if (!note.armed) return { note: released, pay: false };
  const until = action.at + FLOOR_NOTE_SHOW_MS;
  const step = note.day === action.today ? note.step : 0;
  const paid = action.paidDays.length;
  const last = action.paidDays[paid - 1];
  const paidToday = last !== undefined && last >= action.today;
  if (paidToday) {
    // Today's round is over: its last words stand.
    return { note: { ...released, day: action.today, step: FLOOR_NOTE_STEPS, shown: { lines: stepLines(paid, FLOOR_NOTE_STEPS, true), until } }, pay: false };
  }
  if (paid >= FLOOR_BRIBE_ROUNDS) {
    return { note: { ...released, day: action.today, shown: { lines: ["room.floor.after.a", "room.floor.after.b"], until } }, pay: false };
  }
  const round = paid + 1;
  const next = Math.min(FLOOR_NOTE_STEPS, step + 1);
  const pays = next === FLOOR_NOTE_STEPS;
  const coins = tuning.rewards.floorBribes[paid]!;
  const shown: FloorNoteShown = { lines: stepLines(round, next, action.hasHabits), ...(pays ? { coins } : {}), until };
  return { note: { ...released, day: action.today, step: next, shown }, pay: pays };
}

/** The two lines of a note, with the beans and the cat's name put in. */
export function floorNoteText(shown: FloorNoteShown, t: Translate, catName: string, language: LanguageCode = getLanguage()): [string, string] {
  const coins = shown.coins ?? 0;
  const beans = t(coins === 1 ? "room.floor.beans.one" : "room.floor.beans.other");
  const params = { n: coins, beans, cat: catName };
  return [fillCat(t(shown.lines[0], params), catName, language), fillCat(t(shown.lines[1], params), catName, language)];
}
