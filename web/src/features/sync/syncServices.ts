import { atom } from "jotai/vanilla";
import type { AppJotaiStore } from "../../app/store";
import { isRecord } from "../../records";
import { now } from "../../time";
import { SYNC_ACTIVE, accountEngineAtom, accountStateAtom, realtimeConnectionAtom } from "../account/accountServices";
import type { LifetimeTotals } from "../habits/totals";
import { serverTotalsAtom } from "../habits/views";
import { decodeRolling, type RollingDays } from "./dayRanges";
import { NO_CONFLICT, syncOutboxAtom, syncStateAtom, type Mirror, type SyncOp } from "./schemas";
import { SyncEngine, type SyncSnapshot } from "./syncEngine";

// The habit sync as a root service, and the cells through which screens see it: the engine's
// snapshot, the server's totals for the lifetime figures, and the per-day figures and creation
// day for the progress views.

export const IDLE_SNAPSHOT: SyncSnapshot = Object.freeze({ syncing: false, paused: false, heldBack: [], conflict: NO_CONFLICT, resolveRejected: 0 });

export const syncEngineAtom = atom<SyncEngine | null>(null);
export const syncSnapshotAtom = atom<SyncSnapshot>(IDLE_SNAPSHOT);

export interface SyncProgress {
  /** Per-day focus minutes and sessions, and app-lock figures, for the last 92 days. */
  readonly rolling: RollingDays | null;
  /** The day the account was made, as the server counts it. */
  readonly createdDay: string | null;
  /** Per month ("YYYY-MM") the server's six numbers. */
  readonly months: Readonly<Record<string, unknown>>;
}

export const syncProgressAtom = atom<SyncProgress>({ rolling: null, createdDay: null, months: {} });

const COUNTS = ["habitsKept", "focusSessions", "focusMinutes", "activeDays", "quietDays", "lockedMinutes"] as const;

/** The server's lifetime totals from its "totals" section; absent figures stay out. */
export function serverTotalsOf(mirror: Mirror): Partial<LifetimeTotals> | null {
  const section = mirror.sections.totals;
  if (!isRecord(section)) return null;
  const totals: Record<string, unknown> = {};
  for (const count of COUNTS) if (typeof section[count] === "number") totals[count] = section[count];
  if (isRecord(section.byHabit)) {
    totals.byHabit = Object.fromEntries(Object.entries(section.byHabit).filter((entry): entry is [string, number] => typeof entry[1] === "number"));
  }
  return totals as Partial<LifetimeTotals>;
}

/** What the outbox adds to the totals before the server has counted it. */
export function pendingTotalsOf(outbox: readonly SyncOp[]): Partial<LifetimeTotals> {
  let habitsKept = 0;
  let focusSessions = 0;
  let focusMinutes = 0;
  const byHabit: Record<string, number> = {};
  for (const op of outbox) {
    if (op.type === "habit.tick" && typeof op.data.habitId === "string") {
      const step = op.data.done === true ? 1 : -1;
      habitsKept += step;
      byHabit[op.data.habitId] = (byHabit[op.data.habitId] ?? 0) + step;
    } else if (op.type === "focus.add" && typeof op.data.minutes === "number") {
      focusSessions++;
      focusMinutes += op.data.minutes;
    }
  }
  return { habitsKept, byHabit, focusSessions, focusMinutes };
}

function publishFigures(store: AppJotaiStore, accountId: string | null): void {
  const mirror = accountId === null ? null : (store.get(syncStateAtom)[accountId]?.mirror ?? null);
  if (mirror === null || accountId === null) {
    store.set(serverTotalsAtom, null);
    return;
  }
  const totals = serverTotalsOf(mirror);
  store.set(serverTotalsAtom, totals === null ? null : { totals, pending: pendingTotalsOf(store.get(syncOutboxAtom)[accountId] ?? []) });
  const section = mirror.sections.totals;
  store.set(syncProgressAtom, {
    rolling: decodeRolling(mirror.progress?.days),
    createdDay: mirror.createdDay,
    months: isRecord(section) && isRecord(section.months) ? section.months : {},
  });
}

/** The "habit sync" root service: runs the engine for the signed-in account while sync is active. */
export function startHabitSync(store: AppJotaiStore): () => void {
  const connection = store.get(realtimeConnectionAtom);
  const account = store.get(accountEngineAtom);
  if (!SYNC_ACTIVE || connection === null || account === null) return () => {};
  const accountId = () => store.get(accountStateAtom).account?.userId ?? null;
  const engine = new SyncEngine({ store, channel: connection, installId: () => account.deviceId(), accountId, now });
  store.set(syncEngineAtom, engine);
  const stopSnapshot = engine.subscribe((snapshot) => {
    store.set(syncSnapshotAtom, snapshot);
    publishFigures(store, accountId());
  });
  const stopMirror = store.sub(syncStateAtom, () => publishFigures(store, accountId()));
  const stopOutbox = store.sub(syncOutboxAtom, () => publishFigures(store, accountId()));
  engine.start();
  // A choice left open on the last visit is asked again at once, before any server is reached.
  store.set(syncSnapshotAtom, engine.snapshot());
  publishFigures(store, accountId());
  return () => {
    stopOutbox();
    stopMirror();
    stopSnapshot();
    engine.stop();
    store.set(syncEngineAtom, null);
  };
}
