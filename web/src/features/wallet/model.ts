import { addDays, diffDays, type DayKey } from "../../time";

// The wallet's bookkeeping on this device and the server's word on it. The server is the
// authority for the balance: it counts each day's earnings against a cap shared by all devices,
// pays every bonus once and charges every purchase once. This device keeps what it earned per day
// until the server has counted it, and the bonuses it has yet to claim, and shows the balance as
// the server's plus what is still waiting.

/** Beans the server counts per day, over all devices together. */
export const DAILY_CAP = 350;
/** How many days back a device may still send earnings. */
export const MAX_BACKFILL_DAYS = 60;

/** Per day, per source, the beans earned here (refunds take away again, never below 0). */
export type EarnedLedger = Readonly<Record<DayKey, Readonly<Record<string, number>>>>;

export type PendingBonus =
  | { readonly type: "milestone"; readonly id: string; readonly day: DayKey; readonly coins: number }
  | { readonly type: "floor-bribe"; readonly round: number; readonly day: DayKey; readonly coins: number };

export interface ServerInventoryEntry {
  readonly count: number;
  readonly acquiredAt?: string;
}

export interface ServerRoomEntry {
  readonly value: string | null;
  readonly hlc: string;
}

export interface ServerEconomy {
  readonly balance: number;
  readonly dailyEarned: Readonly<Record<DayKey, number>>;
  readonly dailyByDevice?: Readonly<Record<DayKey, Readonly<Record<string, number>>>>;
  readonly archivedEarned: number;
  readonly bonusEarned: number;
  readonly granted: number;
  readonly totalSpent: number;
  readonly legacy?: number;
  readonly bonusesClaimed: {
    readonly milestones: Readonly<Record<string, DayKey>>;
    readonly floorBribes: readonly DayKey[];
  };
  readonly imports?: unknown;
}

export interface ServerWallet {
  readonly userId: string;
  readonly rev: number;
  readonly devices: Readonly<Record<string, { readonly lastSyncDate?: DayKey }>>;
  readonly economy: ServerEconomy;
  readonly inventory: Readonly<Record<string, ServerInventoryEntry>>;
  readonly room: Readonly<Record<string, ServerRoomEntry>>;
}

export function dayTotal(sources: Readonly<Record<string, number>> | undefined): number {
  let total = 0;
  for (const beans of Object.values(sources ?? {})) total += beans;
  return total;
}

/** The ledger with `coins` (negative for a refund) booked under `source` on `day`. */
export function bookInLedger(ledger: EarnedLedger, day: DayKey, source: string, coins: number): EarnedLedger {
  const sources = ledger[day] ?? {};
  const next = Math.max(0, (sources[source] ?? 0) + Math.trunc(coins));
  if (next === (sources[source] ?? 0)) return ledger;
  const { [source]: _old, ...rest } = sources;
  const daySources = next > 0 ? { ...rest, [source]: next } : rest;
  const { [day]: _day, ...others } = ledger;
  return Object.keys(daySources).length > 0 ? { ...others, [day]: daySources } : others;
}

/** The first day this device may still send: the later of its last sync and 60 days back. */
export function firstSendableDay(server: ServerWallet | null, deviceId: string, today: DayKey): DayKey {
  const floor = addDays(today, -MAX_BACKFILL_DAYS);
  const last = server?.devices[deviceId]?.lastSyncDate;
  return last !== undefined && last > floor ? last : floor;
}

export function isSendable(day: DayKey, first: DayKey, today: DayKey): boolean {
  return day >= first && diffDays(day, today) <= 0;
}

/**
 * The beans of a day the server hasn't counted yet: what the day's cap still leaves, and what
 * this device earned beyond what the server counted from it.
 */
export function uncountedOn(day: DayKey, localTotal: number, server: ServerWallet | null, deviceId: string): number {
  const counted = server?.economy.dailyEarned[day] ?? 0;
  const mine = server?.economy.dailyByDevice?.[day]?.[deviceId] ?? 0;
  return Math.max(0, Math.min(DAILY_CAP - counted, Math.min(localTotal, DAILY_CAP) - mine));
}

/** Per sendable day, the beans still waiting to be counted (days with none left out). */
export function uncountedDays(ledger: EarnedLedger, server: ServerWallet | null, deviceId: string, today: DayKey): Record<DayKey, number> {
  const first = firstSendableDay(server, deviceId, today);
  const days: Record<DayKey, number> = {};
  for (const [day, sources] of Object.entries(ledger)) {
    if (!isSendable(day, first, today)) continue;
    const beans = uncountedOn(day, dayTotal(sources), server, deviceId);
    if (beans > 0) days[day] = beans;
  }
  return days;
}

export function bonusBeans(bonuses: readonly PendingBonus[]): number {
  let total = 0;
  for (const bonus of bonuses) total += bonus.coins;
  return total;
}

/** Beans shown beside the balance as waiting: uncounted earnings and unclaimed bonuses. */
export function waitingBeans(ledger: EarnedLedger, bonuses: readonly PendingBonus[], server: ServerWallet | null, deviceId: string, today: DayKey): number {
  let total = bonusBeans(bonuses);
  for (const beans of Object.values(uncountedDays(ledger, server, deviceId, today))) total += beans;
  return total;
}

/** The balance the user sees: the server's, plus all that is waiting. */
export function displayedBalance(
  ledger: EarnedLedger,
  bonuses: readonly PendingBonus[],
  server: ServerWallet | null,
  deviceId: string,
  today: DayKey,
): number {
  return Math.max(0, (server?.economy.balance ?? 0) + waitingBeans(ledger, bonuses, server, deviceId, today));
}

export function bonusKey(bonus: PendingBonus): string {
  return bonus.type === "milestone" ? bonus.id : String(bonus.round);
}

export function sameBonus(a: Pick<PendingBonus, "type" | "day"> & { id?: string; round?: number }, b: PendingBonus): boolean {
  return a.type === b.type && a.day === b.day && (b.type === "milestone" ? a.id === b.id : a.round === b.round);
}
