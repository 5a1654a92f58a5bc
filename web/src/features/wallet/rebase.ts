import type { InventoryEntry } from "../room/documents";
import { compareHlc } from "../sync/hlc";
import { dayKeyOf, type DayKey } from "../../time";
import {
  bonusBeans,
  firstSendableDay,
  sameBonus,
  uncountedDays,
  type EarnedLedger,
  type PendingBonus,
  type ServerWallet,
} from "./model";

// Folding the server's wallet into this device's state, after every round, join, snapshot, patch
// and purchase. What the server has counted or paid leaves the local bookkeeping; what it hasn't
// stays and keeps showing as waiting, so beans are neither lost nor shown twice.

/** How the server answered a bonus claim sent in this round. */
export type ClaimAnswer = "ok" | "already_done" | "CLAIM_REFUSED" | "offline" | "error";

export interface SentBonus {
  readonly bonus: PendingBonus;
  readonly answer: ClaimAnswer;
}

export type WalletNotice = { readonly kind: "spent-elsewhere"; readonly beans: number } | { readonly kind: "adjusted" };

export interface LocalWallet {
  readonly ledger: EarnedLedger;
  readonly bonuses: readonly PendingBonus[];
  /** Room key → value (null: the default). */
  readonly room: Readonly<Record<string, string | null>>;
  readonly roomClocks: Readonly<Record<string, string>>;
  readonly wallet: { readonly coins: number; readonly lifetimeCoins: number };
  readonly inventory: Readonly<Record<string, InventoryEntry>>;
  /** Keepsake id → when claimed (ISO). */
  readonly claimed: Readonly<Record<string, string>>;
  readonly floorBribes: readonly DayKey[];
}

export interface RebaseInput {
  readonly local: LocalWallet;
  readonly server: ServerWallet;
  readonly deviceId: string;
  readonly today: DayKey;
  readonly sent: readonly SentBonus[];
  /** What a first-contact bootstrap handed over, when the server applied it. */
  readonly imported: { readonly earned: EarnedLedger; readonly bonuses: readonly PendingBonus[] } | null;
  readonly adopting: boolean;
  /** The server's totalSpent as last known; null before any. */
  readonly totalSpentBefore: number | null;
  /** Beans this device spent since then. */
  readonly ownSpending: number;
  /** Floor rounds this device floors at most. */
  readonly floorRounds?: number;
}

export interface RebaseResult {
  readonly local: LocalWallet;
  readonly notice: WalletNotice | null;
}

// A claim is over once the server has decided it; one lost on the way is sent again.
const SETTLED: ReadonlySet<ClaimAnswer> = new Set(["ok", "already_done", "CLAIM_REFUSED"]);

const ISO_TIME = /^\d{4}-\d{2}-\d{2}T/;

export function rebaseLedger(ledger: EarnedLedger, imported: EarnedLedger | null, first: DayKey): EarnedLedger {
  const next: Record<DayKey, Record<string, number>> = {};
  for (const [day, sources] of Object.entries(ledger)) {
    if (day < first) continue;
    const kept: Record<string, number> = {};
    for (const [source, beans] of Object.entries(sources)) {
      const left = beans - (imported?.[day]?.[source] ?? 0);
      if (left > 0) kept[source] = left;
    }
    if (Object.keys(kept).length > 0) next[day] = kept;
  }
  return next;
}

export function rebaseBonuses(bonuses: readonly PendingBonus[], sent: readonly SentBonus[], imported: readonly PendingBonus[] | null): PendingBonus[] {
  const settled = sent.filter((entry) => SETTLED.has(entry.answer)).map((entry) => entry.bonus);
  return bonuses.filter((bonus) => !settled.some((done) => sameBonus(done, bonus)) && !(imported ?? []).some((done) => sameBonus(done, bonus)));
}

export function rebaseRoom(
  room: Readonly<Record<string, string | null>>,
  clocks: Readonly<Record<string, string>>,
  server: ServerWallet["room"],
  adopting: boolean,
): { room: Record<string, string | null>; roomClocks: Record<string, string> } {
  const nextRoom: Record<string, string | null> = adopting ? {} : { ...room };
  const nextClocks: Record<string, string> = adopting ? {} : { ...clocks };
  for (const [key, entry] of Object.entries(server)) {
    const mine = adopting ? undefined : clocks[key];
    if (mine !== undefined && compareHlc(mine, entry.hlc) >= 0) continue;
    nextRoom[key] = entry.value;
    nextClocks[key] = entry.hlc;
  }
  return { room: nextRoom, roomClocks: nextClocks };
}

export function rebaseInventory(local: Readonly<Record<string, InventoryEntry>>, server: ServerWallet["inventory"], fallbackAt: string): Record<string, InventoryEntry> {
  const next: Record<string, InventoryEntry> = { ...local };
  for (const [id, entry] of Object.entries(server)) {
    if (!Number.isInteger(entry.count) || entry.count < 1) continue;
    const mine = local[id];
    if (mine !== undefined && mine.count >= entry.count) continue;
    const acquiredAt = mine?.acquiredAt ?? (entry.acquiredAt !== undefined && ISO_TIME.test(entry.acquiredAt) ? entry.acquiredAt : fallbackAt);
    next[id] = { count: entry.count, acquiredAt };
  }
  return next;
}

export function rebaseClaims(local: Readonly<Record<string, string>>, server: Readonly<Record<string, DayKey>>): Record<string, string> {
  const next: Record<string, string> = { ...local };
  for (const [id, day] of Object.entries(server)) {
    const mine = local[id];
    // The server's day holds; a local time on that same day keeps its hour.
    if (mine !== undefined && dayKeyOf(Date.parse(mine)) === day) continue;
    next[id] = `${day}T12:00:00.000Z`;
  }
  return next;
}

export function rebaseFloor(serverDays: readonly DayKey[], localDays: readonly DayKey[], bonuses: readonly PendingBonus[], rounds: number): DayKey[] {
  const days = serverDays.slice(0, rounds);
  const pending = bonuses
    .filter((bonus): bonus is Extract<PendingBonus, { type: "floor-bribe" }> => bonus.type === "floor-bribe")
    .sort((a, b) => a.round - b.round);
  for (const bonus of pending) {
    if (days.length >= rounds) break;
    if (bonus.round === days.length + 1) days.push(localDays[bonus.round - 1] ?? bonus.day);
  }
  return days;
}

export function noticeOf(input: {
  readonly adopting: boolean;
  readonly bootstrapped: boolean;
  readonly totalSpentBefore: number | null;
  readonly totalSpentAfter: number;
  readonly shownBefore: number;
  readonly shownAfter: number;
  readonly ownSpending: number;
}): WalletNotice | null {
  if (input.adopting || input.bootstrapped || input.totalSpentBefore === null) return null;
  const drop = input.shownBefore - input.ownSpending - input.shownAfter;
  if (drop <= 0) return null;
  const elsewhere = input.totalSpentAfter - input.totalSpentBefore - input.ownSpending;
  return elsewhere > 0 ? { kind: "spent-elsewhere", beans: elsewhere } : { kind: "adjusted" };
}

export function rebase(input: RebaseInput, nowIso: string = new Date().toISOString()): RebaseResult {
  const { local, server, deviceId, today } = input;
  const first = firstSendableDay(server, deviceId, today);
  const ledger = rebaseLedger(local.ledger, input.imported?.earned ?? null, first);
  const bonuses = rebaseBonuses(local.bonuses, input.sent, input.imported?.bonuses ?? null);
  const { room, roomClocks } = rebaseRoom(local.room, local.roomClocks, server.room, input.adopting);
  let waiting = bonusBeans(bonuses);
  for (const beans of Object.values(uncountedDays(ledger, server, deviceId, today))) waiting += beans;
  const coins = Math.max(0, server.economy.balance + waiting);
  const wallet = { coins, lifetimeCoins: Math.max(local.wallet.lifetimeCoins, input.adopting ? coins : 0) };
  const inventory = rebaseInventory(local.inventory, server.inventory, nowIso);
  const claimed = rebaseClaims(local.claimed, server.economy.bonusesClaimed.milestones);
  const floorBribes = rebaseFloor(server.economy.bonusesClaimed.floorBribes, local.floorBribes, bonuses, input.floorRounds ?? 3);
  const notice = noticeOf({
    adopting: input.adopting,
    bootstrapped: input.imported !== null,
    totalSpentBefore: input.totalSpentBefore,
    totalSpentAfter: server.economy.totalSpent,
    shownBefore: local.wallet.coins,
    shownAfter: coins,
    ownSpending: input.ownSpending,
  });
  return { local: { ledger, bonuses, room, roomClocks, wallet, inventory, claimed, floorBribes }, notice };
}
