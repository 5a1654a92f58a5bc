// A string key-value store kept inside the web view's local storage. Several stores share one
// local storage, so each keeps its entries under its own prefix: the store id, one backslash,
// then the entry key ("whiskly\habits.list"). The backslash is what separates the two, which is
// why neither side may contain one, and why "whiskly" never sees the entries of "whiskly.boot".

/** The part of the DOM's `Storage` a store needs; tests hand in a `MemoryStorage`. */
export type StorageBacking = Pick<Storage, "length" | "key" | "getItem" | "setItem" | "removeItem">;

export interface KeyValueStore {
  readonly id: string;
  /**
   * Why this store keeps its entries in memory only, or null when they reach local storage.
   * Asking opens the store.
   */
  readonly fallbackReason: string | null;
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
  contains(key: string): boolean;
  /** The entry keys of this store only, without the prefix. */
  keys(): string[];
}

export interface StoreOptions {
  /** When given, every other key is refused: for stores that hold a fixed set of entries. */
  readonly allowedKeys?: readonly string[];
}

const SEPARATOR = "\\";

/** A `Storage` held in a map: the fallback when local storage is unavailable, and for tests. */
export class MemoryStorage implements StorageBacking {
  readonly #items = new Map<string, string>();

  get length(): number {
    return this.#items.size;
  }

  key(index: number): string | null {
    return [...this.#items.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    return this.#items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.#items.set(key, String(value));
  }

  removeItem(key: string): void {
    this.#items.delete(key);
  }
}

/**
 * The page's local storage. Reading `localStorage` itself throws where the web view denies
 * storage to the page, and outside a browser there is none; both count as "cannot be opened".
 * Nothing is written to find out: a store that is merely full can still be read, and should be.
 */
export function openLocalStorage(): StorageBacking {
  const storage = (globalThis as { localStorage?: Storage }).localStorage;
  if (!storage) throw new Error("local storage is not available");
  return storage;
}

/**
 * A store with the given id over the backing that `open` returns. The backing is opened on first
 * use, not here, so that importing a module that holds a store touches no storage. If `open`
 * throws, the store keeps its entries in a map for the rest of the page's life and remembers why.
 */
export function createStore(id: string, open: () => StorageBacking, options: StoreOptions = {}): KeyValueStore {
  if (id === "" || id.includes(SEPARATOR)) throw new Error(`invalid store id "${id}"`);
  const prefix = id + SEPARATOR;
  let backing: StorageBacking | undefined;
  let fallbackReason: string | null = null;

  function opened(): StorageBacking {
    if (backing) return backing;
    try {
      backing = open();
    } catch (error) {
      fallbackReason = error instanceof Error ? error.message : String(error);
      console.warn(`[storage] using a memory store for ${id} (${fallbackReason}); nothing will be kept`);
      backing = new MemoryStorage();
    }
    return backing;
  }

  function storageKey(key: string): string {
    if (key === "") throw new Error(`empty key refused by store ${id}`);
    if (key.includes(SEPARATOR)) throw new Error(`key "${key}" with a backslash refused by store ${id}`);
    if (options.allowedKeys && !options.allowedKeys.includes(key)) {
      throw new Error(`key "${key}" is not kept by store ${id}`);
    }
    return prefix + key;
  }

  return {
    id,
    get fallbackReason() {
      opened();
      return fallbackReason;
    },
    get: (key) => opened().getItem(storageKey(key)),
    set: (key, value) => opened().setItem(storageKey(key), value),
    remove: (key) => opened().removeItem(storageKey(key)),
    contains: (key) => opened().getItem(storageKey(key)) !== null,
    keys() {
      const storage = opened();
      const keys: string[] = [];
      for (let index = 0; index < storage.length; index++) {
        const key = storage.key(index);
        if (key?.startsWith(prefix)) keys.push(key.slice(prefix.length));
      }
      return keys;
    },
  };
}
