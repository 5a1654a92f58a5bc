import type { KeyValueStore } from "./keyValueStore";
import { appStore } from "./stores";

// Values that a phone keeps in its keychain. The desktop has no keychain the page can reach, so
// they live in the app's store under their own prefix, where features can't mistake them for
// documents. Like the store itself, these throw when the store does.

export const SECURE_PREFIX = "secure:";

export const SECURE_ITEMS = ["whiskly.session", "whiskly.device"] as const;
export type SecureItemName = (typeof SECURE_ITEMS)[number];

export function getSecureItem(name: SecureItemName, store: KeyValueStore = appStore): string | null {
  return store.get(SECURE_PREFIX + name);
}

export function setSecureItem(name: SecureItemName, value: string, store: KeyValueStore = appStore): void {
  store.set(SECURE_PREFIX + name, value);
}

export function removeSecureItem(name: SecureItemName, store: KeyValueStore = appStore): void {
  store.remove(SECURE_PREFIX + name);
}
