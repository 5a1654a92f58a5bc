import { z } from "zod";
import { characterCount } from "../../characters";
import { STORED_COLOUR_ROLES } from "../../design/theme";
import { persistedAtom, storageKeys } from "../../storage";
import { isDayKey, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import { FALLBACK_HABIT_ICON, isHabitIcon, type HabitIcon } from "./icons";

// The stored documents of habits and of what ticking them moves: the habit list, the logs, the
// day streak, today's ledger, the remembered bests, the wallet and the cat's state.
//
// Habits are also written by phones and by shared groups, which know fields this build only
// carries along (the app lock, the group fields). Habit records are therefore loose objects: a
// field this build doesn't know survives being read and written back. A field this build does
// know but can't use falls back on its own where a sensible fallback exists (an icon from a newer
// build reads as the heart), so one odd value never costs the user their list.

const dayKeySchema = z.string().refine(isDayKey, { message: "not a day key" });
const isoTimeSchema = z.iso.datetime({ offset: true });
const wholeAtLeastZero = z.number().int().min(0);

/** White space runs become one blank and the ends go. */
export function normalizeHabitName(name: string): string {
  return name.replace(/\s+/gu, " ").trim();
}

export { characterCount };

export const HabitScheduleSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("daily") }),
  z.object({
    type: z.literal("weekdays"),
    days: z.array(z.number().int().min(0).max(6)).min(1),
  }),
  z.object({
    type: z.literal("weekly"),
    times: z.number().int().min(1).max(6),
  }),
]);
export type HabitSchedule = z.output<typeof HabitScheduleSchema>;
export type HabitScheduleType = HabitSchedule["type"];

/** A custom colour as stored: "#" and six upper-case hex digits. */
export const CUSTOM_COLOUR = /^#[0-9A-F]{6}$/;

export type HabitColour = (typeof STORED_COLOUR_ROLES)[number] | `#${string}`;

const colourRoles: ReadonlySet<string> = new Set(STORED_COLOUR_ROLES);

export function isHabitColour(value: unknown): value is HabitColour {
  return typeof value === "string" && (colourRoles.has(value) || CUSTOM_COLOUR.test(value));
}

/** "HH:MM", 00:00 to 23:59. */
export const REMINDER_TIME = /^(?:[01]\d|2[0-3]):[0-5]\d$/;

export const HabitSchema = z.looseObject({
  id: z.string().min(1),
  name: z
    .string()
    .transform(normalizeHabitName)
    .refine((name) => name.length > 0 && characterCount(name) <= tuning.habits.nameMaxLength, {
      message: `a habit name has 1 to ${tuning.habits.nameMaxLength} characters`,
    }),
  icon: z
    .unknown()
    .transform((icon): HabitIcon => (isHabitIcon(icon) ? icon : FALLBACK_HABIT_ICON))
    .default(FALLBACK_HABIT_ICON),
  color: z
    .unknown()
    .transform((color): HabitColour => (isHabitColour(color) ? color : "accent"))
    .default("accent"),
  schedule: HabitScheduleSchema,
  createdAt: isoTimeSchema,
  archivedAt: isoTimeSchema.nullable().default(null),
  reminderTime: z.string().regex(REMINDER_TIME).nullable().default(null).catch(null),
  // The app lock is the phone's; the desktop only keeps it, and a locked habit stays off its lists.
  lock: z.record(z.string(), z.unknown()).nullable().default(null).catch(null),
  groupId: z.string().nullable().optional().catch(null),
  fromGroup: z.string().nullable().optional().catch(null),
  durationDays: z.number().int().min(1).max(365).nullable().optional().catch(null),
  startDay: dayKeySchema.nullable().optional().catch(null),
});
export type Habit = z.output<typeof HabitSchema>;

export const HabitListSchema = z.array(HabitSchema);

export const HabitLogSchema = z.looseObject({
  habitId: z.string().min(1),
  day: dayKeySchema,
  completedAt: isoTimeSchema,
  /** Beans paid for this tick; absent in logs from before beans were logged. */
  coins: wholeAtLeastZero.optional(),
});
export type HabitLog = z.output<typeof HabitLogSchema>;

// One log per habit and day. Two devices merging their logs could in principle bring a second
// one; the first stays, so a refund never pays back more than one tick.
export const HabitLogListSchema = z.array(HabitLogSchema).transform((logs) => {
  const seen = new Set<string>();
  return logs.filter((log) => {
    const key = `${log.day} ${log.habitId}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
});

export const StreakSchema = z.object({
  current: wholeAtLeastZero.default(0),
  best: wholeAtLeastZero.default(0),
  lastActiveDay: dayKeySchema.nullable().default(null),
  freezes: wholeAtLeastZero.default(0),
  lastFreezeEarnedAt: wholeAtLeastZero.default(0),
});
export type Streak = z.output<typeof StreakSchema>;
export const DEFAULT_STREAK: Streak = Object.freeze(StreakSchema.parse({}));

export const LedgerSchema = z.object({
  day: dayKeySchema.default("1970-01-01"),
  activeDayPaid: z.boolean().default(false),
  allHabitsBonusPaid: z.boolean().default(false),
  habitCoinsPaid: wholeAtLeastZero.default(0),
  lockCoinsPaid: wholeAtLeastZero.default(0),
});
export type Ledger = z.output<typeof LedgerSchema>;
export const DEFAULT_LEDGER: Ledger = Object.freeze(LedgerSchema.parse({}));

/** The ledger as it stands on `day`: one left over from an earlier day starts afresh. */
export function ledgerOn(ledger: Ledger, day: DayKey): Ledger {
  return ledger.day === day ? ledger : { ...DEFAULT_LEDGER, day };
}

/** Remembered best streaks: a habit's best run in days or in weeks, whichever its schedule counts. */
export type RememberedBest = { readonly day?: number; readonly week?: number };
export type RememberedBests = Readonly<Record<string, RememberedBest>>;

const BEST_KEY = /^[A-Za-z0-9_:-]{1,64}$/;
export const REMEMBERED_BEST_MAX = 10_000;

function rememberedValue(value: unknown): number | undefined {
  return typeof value === "number" && Number.isInteger(value) && value > 0 && value <= REMEMBERED_BEST_MAX
    ? value
    : undefined;
}

/**
 * Keeps the entries that make sense and drops the rest one by one: these numbers come from the
 * server and from other devices, and a bad one must not cost the good ones.
 */
export function cleanRememberedBests(value: unknown): Record<string, RememberedBest> {
  const clean: Record<string, RememberedBest> = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return clean;
  for (const [id, entry] of Object.entries(value)) {
    if (!BEST_KEY.test(id) || typeof entry !== "object" || entry === null) continue;
    const day = rememberedValue((entry as Record<string, unknown>).day);
    const week = rememberedValue((entry as Record<string, unknown>).week);
    if (day === undefined && week === undefined) continue;
    clean[id] = { ...(day === undefined ? {} : { day }), ...(week === undefined ? {} : { week }) };
  }
  return clean;
}

const MONTH_KEY = /^\d{4}-(0[1-9]|1[0-2])$/;

function wholeCount(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : null;
}

/** Keeps the months that read as a month and two whole counts, dropping the others one by one. */
export function cleanFocusMonths(value: unknown): Record<string, { sessions: number; minutes: number }> | undefined {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const clean: Record<string, { sessions: number; minutes: number }> = {};
  for (const [month, entry] of Object.entries(value)) {
    if (!MONTH_KEY.test(month) || typeof entry !== "object" || entry === null) continue;
    const sessions = wholeCount((entry as Record<string, unknown>).sessions);
    const minutes = wholeCount((entry as Record<string, unknown>).minutes);
    if (sessions !== null && minutes !== null) clean[month] = { sessions, minutes };
  }
  return clean;
}

export const ProgressMetaSchema = z.looseObject({
  metOn: dayKeySchema.nullable().default(null).catch(null),
  yearCardSeenFor: z
    .string()
    .regex(/^\d{4}$/)
    .nullable()
    .default(null)
    .catch(null),
  bestStreaks: z.unknown().transform(cleanRememberedBests).default({}),
  // Focus sessions the history had to let go of, per month, so the lifetime figures never shrink.
  focusMonths: z.unknown().transform(cleanFocusMonths).optional(),
});
export type ProgressMeta = z.output<typeof ProgressMetaSchema>;
export const DEFAULT_PROGRESS_META: ProgressMeta = Object.freeze(ProgressMetaSchema.parse({}));

export const WalletSchema = z.object({
  coins: wholeAtLeastZero.default(tuning.wallet.startingCoins),
  lifetimeCoins: wholeAtLeastZero.default(tuning.wallet.startingCoins),
});
export type Wallet = z.output<typeof WalletSchema>;
export const DEFAULT_WALLET: Wallet = Object.freeze(WalletSchema.parse({}));

// One schema for the cat's state, owned by the cat: the active day's affection is written here.
export {
  CatStateSchema,
  DEFAULT_CAT_STATE,
  NEW_CAT_AFFECTION,
  NEW_CAT_ENERGY,
  catStateAtom,
  type CatState,
} from "../cat/documents";

/** The habit list, in display order. */
export const habitsAtom = persistedAtom<readonly Habit[]>(storageKeys.habits, HabitListSchema, []);
/** Every tick, one per habit and day; logs outlive their habit. */
export const habitLogsAtom = persistedAtom<readonly HabitLog[]>(storageKeys.habitLogs, HabitLogListSchema, []);
export const streakAtom = persistedAtom<Streak>(storageKeys.streak, StreakSchema, DEFAULT_STREAK);
/** The ledger as stored; `ledgerOn` gives the one for today. */
export const storedLedgerAtom = persistedAtom<Ledger>(storageKeys.ledger, LedgerSchema, DEFAULT_LEDGER);
export const progressMetaAtom = persistedAtom<ProgressMeta>(
  storageKeys.progressMeta,
  ProgressMetaSchema,
  DEFAULT_PROGRESS_META,
);
export const walletAtom = persistedAtom<Wallet>(storageKeys.wallet, WalletSchema, DEFAULT_WALLET);
