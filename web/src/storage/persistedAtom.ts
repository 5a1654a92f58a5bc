import { atom, type SetStateAction, type WritableAtom } from "jotai/vanilla";
import { RESET } from "jotai/vanilla/utils";
import type { z } from "zod";
import { readDocument, writeDocument } from "./documents";
import type { KeyValueStore } from "./keyValueStore";
import { resetAllData } from "./lifecycle";
import { appStore } from "./stores";

export { RESET };

/** Set to a new value or an updater; `RESET` removes the document and gives the default again. */
export type PersistedAtom<T> = WritableAtom<T, [SetStateAction<T> | typeof RESET], void>;

// Counts resets of the store behind the atoms' backs. A cell holding a value from an earlier
// count reads its document again instead, so that after a reset the app shows defaults rather
// than what it had in memory.
const storeResets = atom(0);

/**
 * A state cell backed by one stored document. The document is read when the cell is first used
 * in a jotai store, and every change is written straight through, so the stored document is
 * always what the app shows.
 */
export function persistedAtom<T>(
  key: string,
  schema: z.ZodType<T>,
  defaultValue: T,
  store: KeyValueStore = appStore,
): PersistedAtom<T> {
  // Empty until the first change. The value is boxed so that a document whose value is null
  // (no current focus session, say) still counts as set.
  const changed = atom<{ readonly value: T; readonly resets: number } | null>(null);
  const current = atom((get) => {
    const resets = get(storeResets);
    const box = get(changed);
    return box && box.resets === resets ? box.value : readDocument(store, key, schema, defaultValue);
  });

  return atom(
    (get) => get(current),
    (get, set, action: SetStateAction<T> | typeof RESET) => {
      const resets = get(storeResets);
      if (action === RESET) {
        try {
          store.remove(key);
        } catch (error) {
          console.warn(`[storage] remove failed for ${key}`, error);
        }
        set(changed, { value: defaultValue, resets });
        return;
      }
      const value = typeof action === "function" ? (action as (previous: T) => T)(get(current)) : action;
      writeDocument(store, key, value);
      set(changed, { value, resets });
    },
  );
}

/**
 * `resetAllData` for a running app: empties the store (the app's own unless another is given)
 * and makes every persisted cell read its document again.
 */
export const resetAllDataAtom = atom(null, (_get, set, store: KeyValueStore = appStore) => {
  resetAllData(store);
  set(storeResets, (resets) => resets + 1);
});
