import { createStore, openLocalStorage } from "./keyValueStore";

/** The app's own store: every document of the app lives here. */
export const appStore = createStore("whiskly", openLocalStorage);

/** The one entry of the boot store: the last remote settings that were read successfully. */
export const REMOTE_SETTINGS_KEY = "remote.settings";

/**
 * Kept apart from the app's store so that wiping or resetting the app's data never loses what
 * start-up needs before the app's store is ready.
 */
export const bootStore = createStore("whiskly.boot", openLocalStorage, { allowedKeys: [REMOTE_SETTINGS_KEY] });

/**
 * Why the app's data is kept in memory only (so a banner can warn that nothing will be kept), or
 * null when it reaches local storage.
 */
export function storageFallbackReason(): string | null {
  return appStore.fallbackReason;
}
