import { z } from "zod";
import { persistedAtom, storageKeys } from "../../storage";
import { isDayKey } from "../../time";
import { isHlc } from "./hlc";

// What the server sends the habit sync, and the sync's own documents on this device. The server
// is another program that may be newer than this build: unknown keys pass, and a record with a
// bad field is read with that field left out rather than thrown away whole.

export const SYNC_PROTOCOL = 3;

const dayKey = z.string().refine(isDayKey);
const hlcText = z.string().refine(isHlc);
const whole = z.number().int().min(0);
const record = z.record(z.string(), z.unknown());

/** A habit as the server holds it; `h` names each field's last change ("*" for all of them). */
export const ServerHabitSchema = z.looseObject({
  name: z.string().optional().catch(undefined),
  icon: z.string().optional().catch(undefined),
  color: z.string().optional().catch(undefined),
  schedule: z.unknown().optional(),
  createdAt: z.string().optional().catch(undefined),
  order: z.number().int().optional().catch(undefined),
  lock: record.nullable().optional().catch(undefined),
  groupId: z.string().nullable().optional().catch(undefined),
  fromGroup: z.string().nullable().optional().catch(undefined),
  startDay: dayKey.nullable().optional().catch(undefined),
  durationDays: z.number().int().nullable().optional().catch(undefined),
  h: z.record(z.string(), z.string()).catch({}).default({}),
});
export type ServerHabit = z.output<typeof ServerHabitSchema>;

export const ProgressEntrySchema = z.object({ b: z.string(), t: z.string().optional().catch(undefined) });
export type ProgressEntry = z.output<typeof ProgressEntrySchema>;

const progressSchema = z.object({
  from: dayKey,
  h: z.record(z.string(), ProgressEntrySchema).catch({}).default({}),
  days: record.nullable().optional().catch(null),
});
export type ServerProgress = z.output<typeof progressSchema>;

/** What a full state and a delta both carry, read the same way in each. */
const serverStateFields = {
  seq: whole,
  hlc: hlcText.nullable().catch(null).default(null),
  habitIds: z.array(z.string().min(1)),
  habits: z.record(z.string(), ServerHabitSchema).catch({}).default({}),
  progress: progressSchema.nullable().optional().catch(null),
  sections: record.catch({}).default({}),
  serverToday: dayKey.nullable().optional().catch(null),
  createdDay: dayKey.nullable().optional().catch(null),
};

export const StateReplySchema = z.looseObject({
  protocol: z.literal(SYNC_PROTOCOL),
  full: z.boolean(),
  ...serverStateFields,
});
export type StateReply = z.output<typeof StateReplySchema>;

export const DeltaSchema = z.looseObject({
  fromSeq: whole,
  ...serverStateFields,
});
export type Delta = z.output<typeof DeltaSchema>;

export const OpResultSchema = z.looseObject({
  opId: z.string(),
  status: z.enum(["applied", "noop", "rejected"]),
  reason: z.string().optional().catch(undefined),
  ignored: z.array(z.string()).optional().catch(undefined),
  data: z.unknown().optional(),
});
export type OpResult = z.output<typeof OpResultSchema>;

export const BatchReplySchema = z.looseObject({
  seq: whole,
  hlc: hlcText.nullable().catch(null).default(null),
  results: z.array(OpResultSchema),
  conflict: z
    .object({ conflictId: z.string(), seq: whole, active: z.array(z.object({ id: z.string() })) })
    .nullable()
    .optional()
    .catch(null),
});
export type BatchReply = z.output<typeof BatchReplySchema>;

// ---- operations ----

export const OP_TYPES = [
  "habit.create",
  "habit.edit",
  "habit.archive",
  "habit.restore",
  "habit.tick",
  "focus.add",
  "detox.day",
  "streak.set",
  "profile.set",
  "progress.backfill",
  "habits.resolve",
] as const;
export type OpType = (typeof OP_TYPES)[number];

export const SyncOpSchema = z.object({
  opId: z.string().min(1),
  type: z.enum(OP_TYPES),
  data: record,
});
export type SyncOp = z.output<typeof SyncOpSchema>;

// ---- this device's documents, one entry per account ----

export interface Mirror {
  readonly seq: number;
  readonly serverToday: string | null;
  readonly createdDay: string | null;
  readonly habitIds: readonly string[];
  readonly habits: Readonly<Record<string, ServerHabit>>;
  readonly progress: ServerProgress | null;
  readonly sections: Readonly<Record<string, unknown>>;
}

export const MirrorSchema = z.object({
  seq: whole,
  serverToday: dayKey.nullable().catch(null).default(null),
  createdDay: dayKey.nullable().catch(null).default(null),
  habitIds: z.array(z.string()),
  habits: z.record(z.string(), ServerHabitSchema).catch({}),
  progress: progressSchema.nullable().catch(null).default(null),
  sections: record.catch({}).default({}),
});

/** When this device last changed the cat's name or coat, to weigh against the server's change. */
export const ProfileStampsSchema = z.object({
  catName: hlcText.optional().catch(undefined),
  catColor: hlcText.optional().catch(undefined),
});
export type ProfileStamps = z.output<typeof ProfileStampsSchema>;

export const AccountMirrorSchema = z.object({
  mirror: MirrorSchema.nullable().catch(null).default(null),
  stamps: ProfileStampsSchema.catch({}).default({}),
});
export interface AccountMirror {
  readonly mirror: Mirror | null;
  readonly stamps: ProfileStamps;
}

/** Tolerant per account: one account's unreadable entry costs only that account. */
function perAccount<T extends z.ZodType>(schema: T) {
  return z.record(z.string(), z.unknown()).transform((entries) => {
    const out: Record<string, z.output<T>> = {};
    for (const [account, value] of Object.entries(entries)) {
      const parsed = schema.safeParse(value);
      if (parsed.success) out[account] = parsed.data;
      else console.warn(`[sync] dropped the unreadable entry of one account`);
    }
    return out;
  });
}

/** The outbox keeps every readable operation; one bad entry doesn't cost the rest. */
const OutboxSchema = z.array(z.unknown()).transform((entries) =>
  entries.flatMap((entry) => {
    const parsed = SyncOpSchema.safeParse(entry);
    return parsed.success ? [parsed.data] : [];
  }),
);

export const SyncedIdSchema = z.object({ id: z.string().min(1), seq: whole });
export type SyncedId = z.output<typeof SyncedIdSchema>;

export const ConflictSchema = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("none") }),
  z.object({
    kind: z.literal("over_limit"),
    conflictId: z.string(),
    serverIds: z.array(z.string()),
    localIds: z.array(z.string()),
    detectedAt: z.number(),
  }),
  z.object({ kind: z.literal("resolving"), conflictId: z.string(), archived: z.array(z.string()) }),
]);
export type Conflict = z.output<typeof ConflictSchema>;
export const NO_CONFLICT: Conflict = Object.freeze({ kind: "none" });

export type PerAccount<T> = Readonly<Record<string, T>>;

export const syncHlcAtom = persistedAtom<string | null>(storageKeys.syncHlc, hlcText.nullable().catch(null), null);
export const syncOutboxAtom = persistedAtom<PerAccount<readonly SyncOp[]>>(storageKeys.syncOutbox, perAccount(OutboxSchema), {});
export const syncSyncedIdsAtom = persistedAtom<PerAccount<readonly SyncedId[]>>(
  storageKeys.syncSyncedIds,
  perAccount(z.array(SyncedIdSchema)),
  {},
);
export const syncStateAtom = persistedAtom<PerAccount<AccountMirror>>(storageKeys.syncState, perAccount(AccountMirrorSchema), {});
export const syncConflictAtom = persistedAtom<PerAccount<Conflict>>(storageKeys.syncConflict, perAccount(ConflictSchema), {});
export const syncFirstJoinDoneAtom = persistedAtom<readonly string[]>(
  storageKeys.syncFirstJoinDone,
  z.array(z.string()).catch([]),
  [],
);
