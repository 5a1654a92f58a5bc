import { CAT_LINES, type CatLineKey } from "../lines";
import type { OverlayState } from "../overlayMachine";
import type { CatMood } from "../rules";

// What the overlay cat says as its behaviour changes: the ellipsis as it is shooed, a word on
// finding a seat or a field to sit on, and a questioning look when it feels left alone. The
// greeting and the session lines are said elsewhere; these are the cat's small remarks, and it
// keeps them few: a spot is remarked on once, and one remark follows another only after a while.
// Being shooed always gets its ellipsis.

/** The least time between two of the cat's remarks. */
export const REMARK_GAP_MS = 300_000;

export type LineMemory = {
  /** Spots already remarked on. */
  readonly spots: readonly string[];
  /** When the last remark was made; null when none yet. */
  readonly remarkedAt: number | null;
};

export const NO_LINES_YET: LineMemory = Object.freeze({ spots: [], remarkedAt: null });

export type OverlayLine = { readonly line: CatLineKey | null; readonly memory: LineMemory };

/** The line the change from `previous` to `next` calls for, if any, at `now` for a cat in `mood`. */
export function overlayLineFor(previous: OverlayState, next: OverlayState, mood: CatMood, memory: LineMemory, now: number): OverlayLine {
  const nothing = { line: null, memory };
  if (next.behaviour === "shoo" && previous.behaviour !== "shoo") return { line: CAT_LINES.shooed, memory };
  if (next.behaviour === previous.behaviour && next.there === previous.there) return nothing;
  if (memory.remarkedAt !== null && now - memory.remarkedAt < REMARK_GAP_MS) return nothing;
  const arrivedAt = next.there && !previous.there && next.anchor !== null ? next.anchor : null;
  if (arrivedAt !== null && !next.held && !memory.spots.includes(arrivedAt)) {
    const remarked = { spots: [...memory.spots, arrivedAt], remarkedAt: now };
    if (next.behaviour === "sit-on-prop") return { line: CAT_LINES.napSpot, memory: remarked };
    if (next.behaviour === "sit-in-ui-container") return { line: CAT_LINES.sitSpot, memory: remarked };
  }
  if (next.behaviour === "look-at-user" && previous.behaviour !== "look-at-user" && mood === "lonely") {
    return { line: CAT_LINES.lonely, memory: { ...memory, remarkedAt: now } };
  }
  return nothing;
}
