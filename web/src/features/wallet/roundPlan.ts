import { compareHlc } from "../sync/hlc";
import type { DayKey } from "../../time";
import { bonusKey, uncountedDays, type EarnedLedger, type PendingBonus, type ServerWallet } from "./model";

// What one round asks of the server, in order: the days' earnings, the bonus claims, the claims
// of keepsake pieces the server doesn't know yet, the room choices changed here, the profile.
// Bonus and piece claims carry request ids made from what they claim, so a claim repeated after
// a lost answer is recognised and pays nothing twice.

export const MAX_ROUND_REQUESTS = 10;
export const MAX_EARN_DAYS = 64;
export const MAX_BONUS_CLAIMS = 64;
export const MAX_ITEM_CLAIMS = 200;
export const MAX_REQUEST_ID = 128;

export interface Profile {
  readonly catName: string;
  readonly theme: string;
}

export type WalletRequest =
  | { readonly type: "earn"; readonly data: { readonly days: Record<DayKey, number>; readonly clientToday: DayKey } }
  | {
      readonly type: "claim";
      readonly opId: string;
      readonly data: { readonly kind: "milestone" | "floor-bribe"; readonly key: string | number; readonly day: DayKey };
      readonly bonus: PendingBonus;
    }
  | { readonly type: "claim"; readonly opId: string; readonly data: { readonly kind: "item"; readonly key: string }; readonly item: string }
  | { readonly type: "room.set"; readonly data: { readonly key: string; readonly value: string | null; readonly hlc: string } }
  | { readonly type: "profile.set"; readonly data: { readonly fields: Profile; readonly at: number } };

export interface RoundInput {
  readonly userId: string;
  readonly deviceId: string;
  readonly today: DayKey;
  readonly server: ServerWallet | null;
  readonly ledger: EarnedLedger;
  readonly bonuses: readonly PendingBonus[];
  /** Item id → count owned here. */
  readonly owned: Readonly<Record<string, number>>;
  /** Whether an item is one a keepsake unlocks (rather than one bought). */
  readonly unlockedByKeepsake: (itemId: string) => boolean;
  /** Items the server refused to hand over; never asked for again. */
  readonly refusedItems: ReadonlySet<string>;
  /** Room key → the value chosen here (null: the layer's default). */
  readonly room: Readonly<Record<string, string | null>>;
  /** Room key → the clock of the choice made here. */
  readonly roomClocks: Readonly<Record<string, string>>;
  readonly profile: Profile;
  readonly lastProfile: Profile | null;
  readonly profileAt: number;
}

export interface RoundPlan {
  readonly requests: readonly WalletRequest[];
  /** True when more was due than one round may send. */
  readonly leftover: boolean;
}

export function bonusRequestId(userId: string, bonus: PendingBonus): string {
  return `bonus:${userId}:${bonus.type}:${bonusKey(bonus)}:${bonus.day}`;
}

export function itemRequestId(userId: string, itemId: string): string {
  return `item:${userId}:${itemId}`;
}

export function planRound(input: RoundInput): RoundPlan {
  const due: WalletRequest[] = [];
  const days = Object.keys(uncountedDays(input.ledger, input.server, input.deviceId, input.today))
    .sort()
    .slice(-MAX_EARN_DAYS);
  if (days.length > 0) {
    const totals: Record<DayKey, number> = {};
    for (const day of days) totals[day] = Object.values(input.ledger[day] ?? {}).reduce((sum, beans) => sum + beans, 0);
    due.push({ type: "earn", data: { days: totals, clientToday: input.today } });
  }
  for (const bonus of input.bonuses.slice(0, MAX_BONUS_CLAIMS)) {
    const opId = bonusRequestId(input.userId, bonus);
    if (opId.length > MAX_REQUEST_ID) continue;
    due.push({
      type: "claim",
      opId,
      data: { kind: bonus.type, key: bonus.type === "milestone" ? bonus.id : bonus.round, day: bonus.day },
      bonus,
    });
  }
  const serverItems = input.server?.inventory ?? {};
  const items = Object.keys(input.owned)
    .filter((id) => (input.owned[id] ?? 0) > 0 && !((serverItems[id]?.count ?? 0) > 0) && !input.refusedItems.has(id) && input.unlockedByKeepsake(id))
    .sort()
    .slice(0, MAX_ITEM_CLAIMS);
  for (const item of items) {
    const opId = itemRequestId(input.userId, item);
    if (opId.length <= MAX_REQUEST_ID) due.push({ type: "claim", opId, data: { kind: "item", key: item }, item });
  }
  for (const key of Object.keys(input.roomClocks).sort()) {
    const hlc = input.roomClocks[key]!;
    const theirs = input.server?.room[key];
    if (theirs !== undefined && compareHlc(hlc, theirs.hlc) <= 0) continue;
    due.push({ type: "room.set", data: { key, value: input.room[key] ?? null, hlc } });
  }
  const last = input.lastProfile;
  if (last === null || last.catName !== input.profile.catName || last.theme !== input.profile.theme) {
    due.push({ type: "profile.set", data: { fields: { ...input.profile }, at: input.profileAt } });
  }
  return { requests: due.slice(0, MAX_ROUND_REQUESTS), leftover: due.length > MAX_ROUND_REQUESTS };
}
