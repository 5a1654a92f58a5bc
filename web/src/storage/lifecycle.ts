import { z } from "zod";
import { readDocument, writeDocument } from "./documents";
import type { KeyValueStore } from "./keyValueStore";
import { removeAllSecureItems } from "./secure";
import { appStore } from "./stores";

// The store's format has a version, kept in the meta document. At every page load the store is
// brought up to the current version before anything reads it: stores older than the baseline are
// wiped (no migration path is kept for them), and newer ones are rewritten one version at a time.
// The meta is written after each step, so a step that fails leaves the store at the last version
// that succeeded, and the next page load tries again from there.

export const META_KEY = "__meta";
export const STORAGE_VERSION = 11;
/** The oldest format that can still be migrated; anything older is wiped. */
export const BASELINE_VERSION = 11;

export const metaSchema = z.object({
  version: z.number().int().min(0),
  updatedAt: z.iso.datetime({ offset: true }),
});
export type Meta = z.output<typeof metaSchema>;

/** Rewrites the store from the version before to the version it is registered for. */
export type Migration = (store: KeyValueStore) => void;
export type MigrationTable = Readonly<Partial<Record<number, Migration>>>;

/** Migrations by the version they lead to. */
export const MIGRATIONS: MigrationTable = {};

export interface MigrationOptions {
  readonly migrations?: MigrationTable;
  readonly targetVersion?: number;
  readonly baselineVersion?: number;
  /** Milliseconds since the epoch, for the meta's updatedAt. */
  readonly now?: () => number;
}

export interface MigrationResult {
  /** True when the store was older than the baseline and was emptied. */
  readonly wiped: boolean;
  readonly from: number;
  /** The version the store is at now: the target, unless a migration failed. */
  readonly to: number;
  /** The versions the store was moved to, in order. */
  readonly applied: readonly number[];
  /** The version whose migration threw, or null. */
  readonly failed: number | null;
}

export function migrateAppStore(store: KeyValueStore = appStore, options: MigrationOptions = {}): MigrationResult {
  const {
    migrations = MIGRATIONS,
    targetVersion = STORAGE_VERSION,
    baselineVersion = BASELINE_VERSION,
    now = Date.now,
  } = options;
  const holdsData = () => store.keys().some((key) => key !== META_KEY);
  const writeMeta = (version: number) =>
    writeDocument(store, META_KEY, { version, updatedAt: new Date(now()).toISOString() } satisfies Meta);

  let meta = readDocument(store, META_KEY, metaSchema.nullable(), null);
  let wiped = false;
  if (holdsData() && (meta?.version ?? 0) < baselineVersion) {
    for (const key of store.keys()) store.remove(key);
    console.warn(`[storage] store older than v${baselineVersion}: wiped`);
    wiped = true;
    meta = null;
  }

  // Without a meta, a store that holds anything predates versioning; an empty one is new and
  // already in the current format.
  const from = meta ? meta.version : holdsData() ? 0 : targetVersion;
  if (from >= targetVersion) {
    if (!meta) writeMeta(targetVersion);
    return { wiped, from, to: from, applied: [], failed: null };
  }

  const applied: number[] = [];
  let reached = from;
  let failed: number | null = null;
  for (let version = from + 1; version <= targetVersion; version++) {
    try {
      migrations[version]?.(store);
    } catch (error) {
      console.warn(`[storage] migration to v${version} failed; staying at v${reached}`, error);
      failed = version;
      break;
    }
    writeMeta(version);
    reached = version;
    applied.push(version);
  }
  if (applied.length > 0) console.info(`[storage] migrated v${from} → v${reached}`);
  return { wiped, from, to: reached, applied, failed };
}

let started: MigrationResult | undefined;

/**
 * Brings the app's store to the current version. Call it once at page load, before anything reads
 * the store; later calls return the first call's result.
 */
export function initStorage(): MigrationResult {
  started ??= migrateAppStore(appStore);
  return started;
}

/**
 * Removes every document and the secure items, for when the user deletes their data or is signed
 * out. The meta stays, so the emptied store is not taken for one that predates versioning at the
 * next start.
 */
export function resetAllData(store: KeyValueStore = appStore): void {
  for (const key of store.keys()) {
    if (key === META_KEY) continue;
    try {
      store.remove(key);
    } catch (error) {
      console.warn(`[storage] remove failed for ${key}`, error);
    }
  }
  // In the shell they are not in the store but held for it.
  removeAllSecureItems(store);
}
