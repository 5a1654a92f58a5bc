import { MemoryStorage, createStore, type KeyValueStore } from "./keyValueStore";

/** A store over a fresh in-memory backing, holding `entries` (entry key → raw text). */
export function memoryStore(entries: Readonly<Record<string, string>> = {}, id = "whiskly"): KeyValueStore {
  const store = createStore(id, () => new MemoryStorage());
  for (const [key, text] of Object.entries(entries)) store.set(key, text);
  return store;
}

/** Every entry of `store`, for comparing a whole store at once. */
export function entriesOf(store: KeyValueStore): Record<string, string | null> {
  return Object.fromEntries(store.keys().map((key) => [key, store.get(key)]));
}

/** `store` with the named operations throwing `error`, for the paths where storage fails. */
export function failingStore(
  store: KeyValueStore,
  failing: Partial<Record<"get" | "set" | "remove", (key: string) => boolean>>,
  error = new Error("quota exceeded"),
): KeyValueStore {
  const guard =
    <A extends unknown[], R>(name: "get" | "set" | "remove", operation: (key: string, ...rest: A) => R) =>
    (key: string, ...rest: A): R => {
      if (failing[name]?.(key)) throw error;
      return operation(key, ...rest);
    };
  return {
    id: store.id,
    get fallbackReason() {
      return store.fallbackReason;
    },
    get: guard("get", store.get),
    set: guard("set", store.set),
    remove: guard("remove", store.remove),
    contains: store.contains,
    keys: store.keys,
  };
}
