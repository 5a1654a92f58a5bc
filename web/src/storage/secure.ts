import type { KeyValueStore } from "./keyValueStore";
import { appStore } from "./stores";

// Values that a phone keeps in its keychain. In the browser there is no keychain the page can
// reach, so they live in the app's store under their own prefix, where features can't mistake
// them for documents; like the store itself, they then throw when the store does.
//
// In the desktop shell they live in the user's secret store instead, which the shell reaches for
// the page: the web view's storage keeps everything in the clear. The page loads them once at
// start-up and from then on holds them in memory, so reading stays synchronous, and writes every
// change through to the shell in order. A write the shell refuses is logged and the page keeps
// its value; the next change of that item tries again.

export const SECURE_PREFIX = "secure:";

export const SECURE_ITEMS = ["whiskly.session", "whiskly.device"] as const;
export type SecureItemName = (typeof SECURE_ITEMS)[number];

/** Where the shell keeps the secure items; the desktop bridge's secure-item calls. */
export interface SecureItemsKeeper {
  load(): Promise<Record<string, string>>;
  set(name: SecureItemName, value: string): Promise<void>;
  remove(name: SecureItemName): Promise<void>;
}

interface Held {
  /** The store whose secure items the keeper holds; any other store keeps its own. */
  readonly store: KeyValueStore;
  readonly keeper: SecureItemsKeeper;
  readonly items: Map<SecureItemName, string>;
  /** The last write to the keeper; each waits for the one before, so they land in order. */
  writes: Promise<void>;
}

let held: Held | null = null;

function heldFor(store: KeyValueStore): Held | null {
  return held !== null && held.store === store ? held : null;
}

export function getSecureItem(name: SecureItemName, store: KeyValueStore = appStore): string | null {
  const keeping = heldFor(store);
  if (keeping) return keeping.items.get(name) ?? null;
  return store.get(SECURE_PREFIX + name);
}

export function setSecureItem(name: SecureItemName, value: string, store: KeyValueStore = appStore): void {
  const keeping = heldFor(store);
  if (!keeping) return store.set(SECURE_PREFIX + name, value);
  keeping.items.set(name, value);
  dropLeftover(keeping, name);
  writeThrough(keeping, `set ${name}`, () => keeping.keeper.set(name, value));
}

export function removeSecureItem(name: SecureItemName, store: KeyValueStore = appStore): void {
  const keeping = heldFor(store);
  if (!keeping) return store.remove(SECURE_PREFIX + name);
  keeping.items.delete(name);
  dropLeftover(keeping, name);
  writeThrough(keeping, `remove ${name}`, () => keeping.keeper.remove(name));
}

/** Removes every secure item of `store`, wherever it is kept. */
export function removeAllSecureItems(store: KeyValueStore = appStore): void {
  for (const name of SECURE_ITEMS) removeSecureItem(name, store);
}

/** Resolves once every write so far has reached the keeper or failed. */
export function secureItemWrites(): Promise<void> {
  return held?.writes ?? Promise.resolve();
}

/**
 * A copy that could not move to the shell at start-up is older than any change made since, and
 * would come back at the next start (a signed-out session, say), so a change drops it.
 */
function dropLeftover(keeping: Held, name: SecureItemName): void {
  try {
    if (keeping.store.contains(SECURE_PREFIX + name)) keeping.store.remove(SECURE_PREFIX + name);
  } catch (error) {
    console.warn(`[storage] secure item ${name} could not be removed from the store`, error);
  }
}

function writeThrough(keeping: Held, what: string, write: () => Promise<void>): void {
  keeping.writes = keeping.writes.then(write).catch((error: unknown) => {
    console.warn(`[storage] secure item ${what} failed in the shell; kept in memory only`, error);
  });
}

/**
 * Hands the secure items of `store` to `keeper`: loads what it holds, moves over any item an
 * earlier build left in the store, and from then on keeps them in memory with writes through to
 * the keeper. Call it once at start-up, before anything reads them. When the keeper cannot load
 * (a shell from before it kept them), the items stay in the store as they were; resolves to
 * whether the keeper holds them.
 */
export async function keepSecureItemsIn(keeper: SecureItemsKeeper, store: KeyValueStore = appStore): Promise<boolean> {
  let loaded: Record<string, string>;
  try {
    loaded = await keeper.load();
  } catch (error) {
    console.warn("[storage] the shell could not load the secure items; they stay in the store", error);
    return false;
  }
  const items = new Map<SecureItemName, string>();
  for (const name of SECURE_ITEMS) {
    const value = loaded[name];
    if (typeof value === "string") items.set(name, value);
  }

  // An item still in the store was written by an earlier build, possibly one rolled back to
  // after this one had handed it over, so it is the newer value. It leaves the store only once
  // the keeper has it, so that a failed move never loses the session.
  for (const name of SECURE_ITEMS) {
    const key = SECURE_PREFIX + name;
    let left: string | null;
    try {
      left = store.get(key);
    } catch (error) {
      console.warn(`[storage] secure item ${name} could not be read from the store`, error);
      continue;
    }
    if (left === null) continue;
    items.set(name, left);
    try {
      await keeper.set(name, left);
      store.remove(key);
    } catch (error) {
      console.warn(`[storage] secure item ${name} could not move to the shell; it stays in the store for now`, error);
    }
  }

  held = { store, keeper, items, writes: Promise.resolve() };
  return true;
}
