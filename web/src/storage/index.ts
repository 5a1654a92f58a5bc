// The app's storage: string stores over local storage, JSON documents read through schemas,
// state cells backed by documents, and the format's version with its migrations.
export {
  MemoryStorage,
  createStore,
  openLocalStorage,
  type KeyValueStore,
  type StorageBacking,
  type StoreOptions,
} from "./keyValueStore";
export { appStore, bootStore, REMOTE_SETTINGS_KEY, storageFallbackReason } from "./stores";
export { storageKeys, type StorageKey, type StorageKeyName } from "./keys";
export { CORRUPT_PREFIX, readDocument, writeDocument } from "./documents";
export { persistedAtom, resetAllDataAtom, RESET, type PersistedAtom } from "./persistedAtom";
export {
  BASELINE_VERSION,
  META_KEY,
  MIGRATIONS,
  STORAGE_VERSION,
  initStorage,
  metaSchema,
  migrateAppStore,
  resetAllData,
  type Meta,
  type Migration,
  type MigrationOptions,
  type MigrationResult,
  type MigrationTable,
} from "./lifecycle";
export {
  SECURE_ITEMS,
  SECURE_PREFIX,
  getSecureItem,
  keepSecureItemsIn,
  removeAllSecureItems,
  removeSecureItem,
  secureItemWrites,
  setSecureItem,
  type SecureItemName,
  type SecureItemsKeeper,
} from "./secure";
