import { z } from "zod";
import { entriesOf } from "../../records";
import { persistedAtom, storageKeys } from "../../storage";
import { isDayKey } from "../../time";
import { isHlc } from "../sync/hlc";
import type { EarnedLedger, PendingBonus, ServerWallet } from "./model";
import type { Profile } from "./roundPlan";

// The wallet sync's stored documents and the server's wallet as it arrives. Every stored entry
// falls back on its own, so one odd value never empties the bookkeeping; the server's wallet is
// taken only whole, since the balance is read from it.

const whole = z.number().int().min(0);
const dayKey = z.string().refine(isDayKey, { message: "not a day key" });

export const EarnedLedgerSchema = z.unknown().transform((value): EarnedLedger => {
  const ledger: Record<string, Record<string, number>> = {};
  for (const [day, sources] of entriesOf(value)) {
    if (!isDayKey(day)) continue;
    const kept: Record<string, number> = {};
    for (const [source, beans] of entriesOf(sources)) if (whole.safeParse(beans).success && (beans as number) > 0) kept[source] = beans as number;
    if (Object.keys(kept).length > 0) ledger[day] = kept;
  }
  return ledger;
});

const PendingBonusSchema = z.union([
  z.object({ type: z.literal("milestone"), id: z.string().min(1).max(64), day: dayKey, coins: whole }),
  z.object({ type: z.literal("floor-bribe"), round: z.number().int().min(1).max(3), day: dayKey, coins: whole }),
]);

export const PendingBonusesSchema = z
  .unknown()
  .transform((value): PendingBonus[] => (Array.isArray(value) ? value.flatMap((entry) => {
    const parsed = PendingBonusSchema.safeParse(entry);
    return parsed.success ? [parsed.data] : [];
  }) : []));

/** Room key → the clock of the choice made on this device. */
export const RoomClocksSchema = z.unknown().transform((value): Record<string, string> => {
  const clocks: Record<string, string> = {};
  for (const [key, hlc] of entriesOf(value)) if (isHlc(hlc)) clocks[key] = hlc;
  return clocks;
});

const economySchema = z.looseObject({
  balance: whole,
  dailyEarned: z.record(dayKey, whole),
  dailyByDevice: z.record(dayKey, z.record(z.string(), whole)).optional(),
  archivedEarned: whole,
  bonusEarned: whole,
  granted: whole,
  totalSpent: whole,
  legacy: z.number().int().optional(),
  bonusesClaimed: z.looseObject({ milestones: z.record(z.string(), dayKey), floorBribes: z.array(dayKey) }),
  imports: z.unknown().optional(),
});

export const ServerWalletSchema = z.looseObject({
  userId: z.string().min(1),
  rev: z.number().int().min(0),
  devices: z.record(z.string(), z.looseObject({ lastSyncDate: dayKey.optional() })),
  economy: economySchema,
  inventory: z.record(z.string(), z.looseObject({ count: z.number().int(), acquiredAt: z.string().optional() })),
  room: z.record(z.string(), z.looseObject({ value: z.string().nullable(), hlc: z.string() })),
}) as unknown as z.ZodType<ServerWallet>;

const ProfileSchema = z.object({ catName: z.string(), theme: z.string() });

const AccountEntrySchema = z.looseObject({
  server: ServerWalletSchema.nullable().catch(null),
  lastProfile: ProfileSchema.nullable().catch(null),
  /** Pieces the server refused to hand over. */
  refusedItems: z.array(z.string()).catch([]),
});
export type AccountWallet = { server: ServerWallet | null; lastProfile: Profile | null; refusedItems: string[] };

export interface PendingPurchase {
  readonly accountId: string;
  readonly itemId: string;
  readonly requestId: string;
  readonly expectedPrice: number;
}

export interface CloudState {
  readonly accounts: Readonly<Record<string, AccountWallet>>;
  /** Accounts whose first contact from here has happened. */
  readonly bootstrapped: readonly string[];
  /** An account whose save is to replace this device's wallet at its next state. */
  readonly pendingAdoption: string | null;
  /** A purchase sent and not yet answered: sent again, with its id, until it is. */
  readonly pendingPurchase: PendingPurchase | null;
}

export const EMPTY_CLOUD_STATE: CloudState = Object.freeze({ accounts: {}, bootstrapped: [], pendingAdoption: null, pendingPurchase: null });

export const CloudStateSchema = z.looseObject({
  accounts: z
    .unknown()
    .transform((value) => {
      const accounts: Record<string, AccountWallet> = {};
      for (const [id, entry] of entriesOf(value)) {
        const parsed = AccountEntrySchema.safeParse(entry);
        if (parsed.success) accounts[id] = parsed.data as AccountWallet;
      }
      return accounts;
    })
    .default({}),
  bootstrapped: z.array(z.string()).catch([]).default([]),
  pendingAdoption: z.string().nullable().catch(null).default(null),
  pendingPurchase: z
    .object({ accountId: z.string().min(1), itemId: z.string().min(1), requestId: z.string().min(1).max(128), expectedPrice: whole })
    .nullable()
    .catch(null)
    .default(null),
}) as unknown as z.ZodType<CloudState>;

/** What this device held before the server's wallet first replaced it, kept once. */
export const CloudBackupSchema = z.looseObject({ at: z.string(), accountId: z.string() }).nullable().catch(null);
export type CloudBackup = z.output<typeof CloudBackupSchema>;

export const cloudEarnedAtom = persistedAtom<EarnedLedger>(storageKeys.cloudEarned, EarnedLedgerSchema as z.ZodType<EarnedLedger>, {});
export const cloudBonusesAtom = persistedAtom<PendingBonus[]>(storageKeys.cloudBonuses, PendingBonusesSchema as z.ZodType<PendingBonus[]>, []);
export const cloudRoomAtom = persistedAtom<Record<string, string>>(storageKeys.cloudRoom, RoomClocksSchema as z.ZodType<Record<string, string>>, {});
export const cloudStateAtom = persistedAtom<CloudState>(storageKeys.cloudState, CloudStateSchema, EMPTY_CLOUD_STATE);
export const cloudBackupAtom = persistedAtom<CloudBackup>(storageKeys.cloudBackup, CloudBackupSchema as z.ZodType<CloudBackup>, null);
