import { atom } from "jotai/vanilla";
import type { AppJotaiStore } from "../../app/store";
import { catColorAtom, catStateAtom, type CoatId } from "../cat/documents";
import { focusHistoryAtom } from "../focus/documents";
import { habitLogsAtom, habitsAtom, progressMetaAtom, streakAtom } from "../habits/documents";
import type { SyncedState } from "./model";

// The one place where the habit sync meets the documents it keeps in step. Every write of those
// documents, whichever feature makes it, changes `syncedStateAtom`, and the watcher hands the
// before and after to the sync. The sync's own writes (what came from the server) go through
// `applyServerPatch`, which the watcher lets pass without a report, so they never turn into
// operations sent back to the server.

export const syncedStateAtom = atom<SyncedState>((get) => ({
  habits: get(habitsAtom),
  logs: get(habitLogsAtom),
  focus: get(focusHistoryAtom),
  streak: get(streakAtom),
  catName: get(catStateAtom).name,
  catColor: get(catColorAtom),
  meta: get(progressMetaAtom),
}));

let applyingServer = 0;

/** Writes what came from the server as one patch that makes no operations. */
export function applyServerPatch(store: AppJotaiStore, patch: Partial<SyncedState>): void {
  applyingServer++;
  try {
    if (patch.habits !== undefined) store.set(habitsAtom, patch.habits);
    if (patch.logs !== undefined) store.set(habitLogsAtom, patch.logs);
    if (patch.focus !== undefined) store.set(focusHistoryAtom, patch.focus);
    if (patch.streak !== undefined) store.set(streakAtom, patch.streak);
    if (patch.catName !== undefined) {
      const name = patch.catName;
      store.set(catStateAtom, (state) => ({ ...state, name }));
    }
    if (patch.catColor !== undefined) store.set(catColorAtom, patch.catColor as CoatId);
    if (patch.meta !== undefined) store.set(progressMetaAtom, patch.meta);
  } finally {
    applyingServer--;
  }
}

/**
 * Calls `onChange(before, after)` for every local change of the synced state in `store`, until
 * the returned stop. Changes written by `applyServerPatch` move `before` on silently.
 */
export function watchSyncedState(store: AppJotaiStore, onChange: (before: SyncedState, after: SyncedState) => void): () => void {
  let before = store.get(syncedStateAtom);
  return store.sub(syncedStateAtom, () => {
    const after = store.get(syncedStateAtom);
    const previous = before;
    before = after;
    if (applyingServer > 0 || previous === after) return;
    onChange(previous, after);
  });
}
