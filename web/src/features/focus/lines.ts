import { t as currentT, type TextKey, type Translate } from "../../i18n";
import { diffDays, type DayKey } from "../../time";

// What the cat says when a session, round or rest ends, and the nudges for habits and a hello.
// The same situation shouldn't always say the same thing, so each kind of line rotates: by the
// day, shifted by a seed that belongs to the situation (the session's start minute, the run and
// round, a habit's id), so two habits nudged on one evening don't speak alike.

/** The day the rotation counts from. */
export const ROTATION_EPOCH: DayKey = "2026-01-01";
/** A habit line naming two habits or more is cut to fit this many characters. */
export const MULTI_MAX_CHARS = 100;
/** No single line of any language is longer than this. */
export const LINE_MAX_CHARS = 80;
/**
 * Words no line may use in English: the cat never scolds, hurries or keeps score. The other
 * languages keep the same spirit in their own words.
 */
export const BANNED_WORDS = [
  "missed",
  "miss",
  "streak",
  "lose",
  "lost",
  "break",
  "broke",
  "forget",
  "forgot",
  "still",
  "yet",
  "only",
  "hurry",
  "should",
  "reminder",
  "don't",
] as const;

const MINUTE_MS = 60_000;

/** Rows of line keys, each row one situation; the tables give every language the same rows. */
export const LINES = {
  sessionEnd: [
    "reminders.line.sessionEnd.1",
    "reminders.line.sessionEnd.2",
    "reminders.line.sessionEnd.3",
    "reminders.line.sessionEnd.4",
  ],
  roundEnd: ["reminders.line.roundEnd.1", "reminders.line.roundEnd.2"],
  restEnd: ["reminders.line.restEnd.1", "reminders.line.restEnd.2"],
  restEndShared: ["reminders.line.restEndShared"],
  setDone: ["reminders.line.setDone"],
  pauseEnding: ["reminders.line.pauseEnding"],
  habit: ["reminders.line.habit.1", "reminders.line.habit.2", "reminders.line.habit.3", "reminders.line.habit.4"],
  habitTwo: ["reminders.line.habitTwo"],
  habitMany: ["reminders.line.habitMany"],
  hello: [
    "reminders.line.hello.1",
    "reminders.line.hello.2",
    "reminders.line.hello.3",
    "reminders.line.hello.4",
    "reminders.line.hello.5",
    "reminders.line.hello.6",
    "reminders.line.hello.7",
  ],
} as const satisfies Record<string, readonly TextKey[]>;

/** The habit lines of an icon, said before the general ones. */
export const ICON_LINES: Readonly<Record<string, readonly TextKey[]>> = {
  book: ["reminders.line.icon.book.1", "reminders.line.icon.book.2"],
  study: ["reminders.line.icon.study.1"],
  journal: ["reminders.line.icon.journal.1"],
  water: ["reminders.line.icon.water.1"],
  walk: ["reminders.line.icon.walk.1"],
  run: ["reminders.line.icon.run.1"],
  bike: ["reminders.line.icon.bike.1"],
  stretch: ["reminders.line.icon.stretch.1"],
  meditate: ["reminders.line.icon.meditate.1"],
  sleep: ["reminders.line.icon.sleep.1"],
  tidy: ["reminders.line.icon.tidy.1"],
  cook: ["reminders.line.icon.cook.1"],
  tooth: ["reminders.line.icon.tooth.1"],
  plant: ["reminders.line.icon.plant.1"],
  music: ["reminders.line.icon.music.1"],
  "no-phone": ["reminders.line.icon.no-phone.1"],
  art: ["reminders.line.icon.art.1"],
};

/** Every line key of every row, for checking the tables. */
export const ALL_LINE_KEYS: readonly TextKey[] = [...Object.values(LINES).flat(), ...Object.values(ICON_LINES).flat()];

/** The numbers a set-done line spells out ("Four rounds, done."). */
const NUMBER_WORDS = [
  "reminders.number.0",
  "reminders.number.1",
  "reminders.number.2",
  "reminders.number.3",
  "reminders.number.4",
  "reminders.number.5",
  "reminders.number.6",
] as const satisfies readonly TextKey[];

/** A small number spelled out with a capital, as a sentence starts; larger ones as digits. */
export function spelledNumber(n: number, t: Translate = currentT): string {
  const key = NUMBER_WORDS[n];
  return key === undefined ? String(n) : t(key);
}

/**
 * The djb2 string hash in its XOR form: h = 5381, then h = (33 × h) XOR each UTF-16 code unit,
 * kept as an unsigned 32-bit number.
 */
export function djb2(text: string): number {
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) ^ text.charCodeAt(i)) >>> 0;
  return hash;
}

/**
 * Which of `count` lines a day and seed pick. Days before the epoch count negative, so the
 * remainder is brought back into 0..count − 1.
 */
export function rotationIndex(day: DayKey, seed: number, count: number): number {
  if (count <= 0) return 0;
  const shifted = diffDays(day, ROTATION_EPOCH) + Math.trunc(seed);
  return ((shifted % count) + count) % count;
}

export function pickLine<K extends TextKey>(keys: readonly K[], day: DayKey, seed: number): K {
  const key = keys[rotationIndex(day, seed, keys.length)];
  if (key === undefined) throw new Error("a line row can't be empty");
  return key;
}

/** The seed of a session's own lines: the minute it started. */
export function sessionSeed(startedAt: number): number {
  return Math.floor(startedAt / MINUTE_MS);
}

/** The seed of a round's and a rest's lines: the run's start minute plus the round. */
export function roundSeed(runStartedAt: number, round: number): number {
  return Math.floor(runStartedAt / MINUTE_MS) + round;
}

export interface LineContext {
  readonly day: DayKey;
  readonly cat: string;
  readonly t?: Translate;
}

export function sessionEndLine(ctx: LineContext & { startedAt: number; minutes: number }): string {
  const t = ctx.t ?? currentT;
  return t(pickLine(LINES.sessionEnd, ctx.day, sessionSeed(ctx.startedAt)), { min: ctx.minutes, cat: ctx.cat });
}

export function roundEndLine(ctx: LineContext & { runStartedAt: number; round: number; rest: number }): string {
  const t = ctx.t ?? currentT;
  const key = pickLine(LINES.roundEnd, ctx.day, roundSeed(ctx.runStartedAt, ctx.round));
  return t(key, { n: ctx.round, rest: ctx.rest, cat: ctx.cat });
}

/** The line at a rest's end; `nextRound` is the round about to start. */
export function restEndLine(ctx: LineContext & { runStartedAt: number; nextRound: number; shared: boolean }): string {
  const t = ctx.t ?? currentT;
  const row = ctx.shared ? LINES.restEndShared : LINES.restEnd;
  return t(pickLine(row, ctx.day, roundSeed(ctx.runStartedAt, ctx.nextRound)), { n: ctx.nextRound, cat: ctx.cat });
}

export function setDoneLine(ctx: LineContext & { rounds: number }): string {
  const t = ctx.t ?? currentT;
  return t(LINES.setDone[0], { rounds: spelledNumber(ctx.rounds, t), cat: ctx.cat });
}

export function pauseEndingLine(ctx: LineContext): string {
  const t = ctx.t ?? currentT;
  return t(LINES.pauseEnding[0], { cat: ctx.cat });
}

export function helloLine(ctx: LineContext): string {
  const t = ctx.t ?? currentT;
  return t(pickLine(LINES.hello, ctx.day, 0), { cat: ctx.cat });
}

export interface NudgedHabit {
  readonly id: string;
  readonly name: string;
  readonly icon: string;
}

/** Cuts `name` to `length` characters ending in an ellipsis (counted in code points). */
function cutName(name: string, length: number): string {
  const chars = Array.from(name);
  if (chars.length <= length) return name;
  return `${chars.slice(0, Math.max(0, length - 1)).join("")}…`;
}

function charCount(text: string): number {
  return Array.from(text).length;
}

/**
 * The nudge for habits due at one time. One habit rotates through its icon's lines and then the
 * general ones; two or more are named in one line, and when that line would run past 100
 * characters the second name gives way.
 */
export function habitLine(ctx: LineContext & { habits: readonly NudgedHabit[] }): string {
  const t = ctx.t ?? currentT;
  const [first, second] = ctx.habits;
  if (first === undefined) return "";
  if (second === undefined) {
    const row = [...(ICON_LINES[first.icon] ?? []), ...LINES.habit];
    return t(pickLine(row, ctx.day, djb2(first.id)), { habit: first.name, cat: ctx.cat });
  }
  const key = ctx.habits.length === 2 ? LINES.habitTwo[0] : LINES.habitMany[0];
  const params = { habit1: first.name, n: ctx.habits.length - 2, cat: ctx.cat };
  const line = t(key, { ...params, habit2: second.name });
  const over = charCount(line) - MULTI_MAX_CHARS;
  if (over <= 0) return line;
  return t(key, { ...params, habit2: cutName(second.name, charCount(second.name) - over) });
}
