import type { TextKey } from "../../i18n";

// What the cat says, as keys of the text tables, and the focus lines that come once a session.

export const GREETING_LINES = {
  late: "cat.line.greet.late",
  morning: "cat.line.greet.morning",
  afternoon: "cat.line.greet.afternoon",
  evening: "cat.line.greet.evening",
} as const satisfies Record<string, TextKey>;

/** In rotation order, one a day. */
export const RETURN_LINES = [
  "cat.line.return.0",
  "cat.line.return.1",
  "cat.line.return.2",
  "cat.line.return.3",
] as const satisfies readonly TextKey[];

export const CAT_LINES = {
  purr: "cat.line.purr",
  purrLonely: "cat.line.purrLonely",
  allDone: "cat.line.allDone",
  keepWatch: "cat.line.keepWatch",
  halfway: "cat.line.halfway",
  twoMinutes: "cat.line.twoMinutes",
  bonus: "cat.line.bonus",
  lonely: "cat.line.lonely",
  napSpot: "cat.line.napSpot",
  sitSpot: "cat.line.sitSpot",
  roomEdit: "cat.line.roomEdit",
  shooed: "cat.line.shooed",
  /** A poster's text read back; fill in `{text}`. */
  poster: "cat.line.poster",
  /** After a rename; fill in `{cat}`. */
  renamed: "cat.line.renamed",
} as const satisfies Record<string, TextKey>;

export type CatLineKey =
  | (typeof GREETING_LINES)[keyof typeof GREETING_LINES]
  | (typeof RETURN_LINES)[number]
  | (typeof CAT_LINES)[keyof typeof CAT_LINES];

/** The session lines that may each be said once per session. */
export type SessionLine = "halfway" | "twoMinutes" | "bonus";

/** Which of a session's once-only lines have been said; a new session id starts afresh. */
export type SaidInSession = { readonly sessionId: string | null; readonly said: readonly SessionLine[] };
export const NOTHING_SAID: SaidInSession = Object.freeze({ sessionId: null, said: [] });

export type SessionProgress = {
  sessionId: string;
  /** A single session (not a round of a set): only those have a halfway line. */
  single: boolean;
  plannedMs: number;
  elapsedMs: number;
  /** The day's focus bonus was reached during this session. */
  bonusReached: boolean;
};

const TWO_MINUTES_MS = 120_000;
/** The halfway line is said between these fractions of a single session. */
export const HALFWAY_FROM = 0.5;
export const HALFWAY_UNTIL = 0.55;

/**
 * The line due now, if any, and what has then been said. Each line comes at most once per
 * session however often this is asked, so a timer that fires twice never repeats it.
 */
export function sessionLineDue(
  before: SaidInSession,
  progress: SessionProgress,
): { line: CatLineKey | null; said: SaidInSession } {
  const memory = before.sessionId === progress.sessionId ? before : { sessionId: progress.sessionId, said: [] };
  const due: SessionLine[] = [];
  const fraction = progress.plannedMs > 0 ? progress.elapsedMs / progress.plannedMs : 0;
  if (progress.bonusReached) due.push("bonus");
  if (progress.single && fraction >= HALFWAY_FROM && fraction <= HALFWAY_UNTIL) due.push("halfway");
  const left = progress.plannedMs - progress.elapsedMs;
  if (left > 0 && left <= TWO_MINUTES_MS) due.push("twoMinutes");
  const next = due.find((line) => !memory.said.includes(line));
  if (!next) return { line: null, said: memory };
  return { line: CAT_LINES[next], said: { sessionId: memory.sessionId, said: [...memory.said, next] } };
}
