import type { AppJotaiStore } from "../../app/store";
import { focusHistoryAtom, type FocusSession } from "../focus/documents";
import { progressMetaAtom } from "../habits/documents";
import { foldDropped } from "./records";

/**
 * Writes a new focus history, folding the sessions it no longer holds into the months of
 * "progress.meta", so lifetime totals, keepsakes and the year's figures keep what a trim made
 * room for.
 */
export function storeFocusHistory(store: AppJotaiStore, history: readonly FocusSession[]): void {
  const before = store.get(focusHistoryAtom);
  const meta = store.get(progressMetaAtom);
  const folded = foldDropped(meta.focusMonths, before, history);
  if (folded !== meta.focusMonths) store.set(progressMetaAtom, { ...meta, focusMonths: folded });
  store.set(focusHistoryAtom, history);
}
