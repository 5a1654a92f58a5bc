import { atom } from "jotai/vanilla";
import type { AppJotaiStore } from "../../../app/store";
import type { TextKey, TextParams } from "../../../i18n";
import { tuning } from "../../../tuning";

// What the cat is saying now, shared by every place that shows the cat: the room on Home and the
// overlay on the other screens both show this one bubble, so a line never appears twice.

export type CatLine = {
  /** A cat line, or one of the focus screen's lines the cat says too. */
  readonly key: TextKey;
  readonly values?: TextParams;
  /** On the `now()` clock: the bubble goes away at this instant. */
  readonly until: number;
  /** Tells two sayings of the same line apart, so the second one is shown afresh. */
  readonly serial: number;
};

export const catLineAtom = atom<CatLine | null>(null);

let serial = 0;

/** The cat says `key` (with `values` filled in) from `now` for the line's showing time. */
export function sayLine(store: Pick<AppJotaiStore, "set">, key: TextKey, values: TextParams | undefined, now: number): void {
  serial += 1;
  store.set(catLineAtom, { key, ...(values ? { values } : {}), until: now + tuning.cat.lineShowMs, serial });
}

/** The line still showing at `now`, if any. */
export function lineShownAt(line: CatLine | null, now: number): CatLine | null {
  return line && now < line.until ? line : null;
}
