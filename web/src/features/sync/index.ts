// The habit sync: keeps habits, ticks, focus totals, the day streak and the cat's profile the same
// on every device of an account. The root starts it as the "habit sync" service; screens read
// its cells (`syncSnapshotAtom`, `syncProgressAtom`) and call the engine in `syncEngineAtom`.
export { IDLE_SNAPSHOT, pendingTotalsOf, serverTotalsOf, startHabitSync, syncEngineAtom, syncProgressAtom, syncSnapshotAtom, type SyncProgress } from "./syncServices";
export {
  ARCHIVE_PAGE_LIMIT,
  SyncEngine,
  type ArchiveItem,
  type ArchivePage,
  type DeleteOutcome,
  type RestoreOutcome,
  type SyncChannel,
  type SyncSnapshot,
} from "./syncEngine";
export { conflictLists, preselection, validKeep, type ConflictHabit, type ConflictLists } from "./conflict";
export { syncStateAtom, syncConflictAtom, type Conflict } from "./schemas";
export { SyncConflictHost } from "./SyncConflictHost";
