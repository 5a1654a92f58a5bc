import { z } from "zod";
import { persistedAtom, storageKeys } from "../../storage";
import { isDayKey } from "../../time";
import { tuning } from "../../tuning";
import { characterCount } from "../../characters";

// The focus feature's stored documents. A session and a run are kept as timestamps, never as a
// ticking counter, so a restart, a hidden window or a night's sleep resumes exactly where the
// clock says. The fields that describe time and identity must be sound or the record is
// dropped (a session whose start is unreadable can't be resumed honestly); the fields that only
// describe it (intention, rating, verdict) fall back on their own.

const { focus, pomodoro } = tuning;

const instant = z.number().int().min(0);
const duration = z.number().finite().min(0);


export const SESSION_STATUSES = ["running", "completed", "cancelled"] as const;
export type SessionStatus = (typeof SESSION_STATUSES)[number];

export const SESSION_RATINGS = ["light", "deep"] as const;
export const SESSION_OUTCOMES = ["done", "partly", "not-yet"] as const;
export type SessionOutcome = (typeof SESSION_OUTCOMES)[number];

export const sessionRunSchema = z.object({
  id: z.string().min(1),
  round: z.number().int().min(1),
  of: z.number().int().min(1),
});

export const focusSessionSchema = z
  .object({
    id: z.string().min(1),
    startedAt: instant,
    plannedMinutes: z.number().int().min(focus.customMinMinutes).max(focus.customMaxMinutes),
    status: z.enum(SESSION_STATUSES),
    endedAt: instant.nullable().default(null),
    habitId: z.string().min(1).nullable().catch(null).default(null),
    intent: z
      .string()
      .refine((text) => text.trim() !== "" && characterCount(text) <= focus.intentMaxLength)
      .nullable()
      .catch(null)
      .default(null),
    backgroundMs: duration.catch(0).default(0),
    rating: z.enum(SESSION_RATINGS).nullable().catch(null).default(null),
    pausedAt: instant.nullable().default(null),
    pausedMs: duration.default(0),
    coinsEarned: z.number().int().min(0).catch(0).default(0),
    bonusEarned: z.number().int().min(0).catch(0).default(0),
    outcome: z.enum(SESSION_OUTCOMES).nullable().catch(null).default(null),
    run: sessionRunSchema.nullable().default(null),
    pausedOut: z.boolean().catch(false).default(false),
  })
  // A running session has no end yet and a finished one has one; either way round, its elapsed
  // time can't be worked out.
  .refine((session) => (session.status === "running") === (session.endedAt === null), {
    message: "endedAt must be null exactly while the session runs",
    path: ["endedAt"],
  })
  .refine((session) => session.status === "running" || session.pausedAt === null, {
    message: "a finished session can't be paused",
    path: ["pausedAt"],
  });

export type FocusSession = z.output<typeof focusSessionSchema>;

export const RUN_PHASES = ["focus", "rest", "ready"] as const;
export type RunPhase = (typeof RUN_PHASES)[number];
export const RUN_ROLES = ["solo", "host", "guest"] as const;
export type RunRole = (typeof RUN_ROLES)[number];

export const focusRunSchema = z
  .object({
    id: z.string().min(1),
    roundMinutes: z
      .number()
      .int()
      .min(pomodoro.roundMinMinutes)
      .max(pomodoro.roundMaxMinutes)
      .refine((minutes) => minutes % focus.customStepMinutes === 0),
    restMinutes: z.number().int().min(1).max(pomodoro.longRoundRestMinutes),
    rounds: z.number().int().min(1).max(pomodoro.rounds),
    round: z.number().int().min(1),
    phase: z.enum(RUN_PHASES),
    phaseEndsAt: instant.nullable().default(null),
    finishAfterRound: z.boolean().catch(false).default(false),
    intent: focusSessionSchema.shape.intent,
    habitId: focusSessionSchema.shape.habitId,
    anyWandered: z.boolean().catch(false).default(false),
    restsSkipped: z.number().int().min(0).catch(0).default(0),
    shared: z.boolean().catch(false).default(false),
    role: z.enum(RUN_ROLES).catch("solo").default("solo"),
    together: z.boolean().catch(false).default(false),
    startedAt: instant,
  })
  .refine((run) => run.round <= run.rounds, { message: "round beyond the set", path: ["round"] })
  // A rest or a ready wait is a stretch of time with an end; without one the run would wait forever.
  .refine((run) => run.phase === "focus" || run.phaseEndsAt !== null, {
    message: "a rest or a ready wait needs its end",
    path: ["phaseEndsAt"],
  });

export type FocusRun = z.output<typeof focusRunSchema>;

/**
 * The finished sessions, newest first. One entry that fails its schema is dropped on its own;
 * the rest of the history stays.
 */
export const focusHistorySchema = z.array(z.unknown()).transform((entries) =>
  entries.flatMap((entry) => {
    const parsed = focusSessionSchema.safeParse(entry);
    if (!parsed.success || parsed.data.status === "running") {
      console.warn("[focus] dropped an unreadable history entry");
      return [];
    }
    return [parsed.data];
  }),
);

function lengthIn(min: number, max: number, fallback: number) {
  return z.number().int().min(min).max(max).catch(fallback).default(fallback);
}

export const focusPrefsSchema = z.object({
  lastPresetMinutes: lengthIn(focus.customMinMinutes, focus.customMaxMinutes, focus.defaultMinutes),
});
export type FocusPrefs = z.output<typeof focusPrefsSchema>;

export const focusModeSchema = z.object({
  pomodoro: z.boolean().catch(false).default(false),
  roundMinutes: lengthIn(pomodoro.roundMinMinutes, pomodoro.roundMaxMinutes, pomodoro.defaultRoundMinutes),
});
export type FocusMode = z.output<typeof focusModeSchema>;

export const DEFAULT_SOUND_VOLUME = 0.7;

export const focusSoundSchema = z.object({
  soundId: z.string().min(1).nullable().catch(null).default(null),
  volume: z.number().min(0).max(1).catch(DEFAULT_SOUND_VOLUME).default(DEFAULT_SOUND_VOLUME),
});
export type FocusSound = z.output<typeof focusSoundSchema>;

export const lookBackSchema = z.object({
  lastSaidWeek: z.string().refine(isDayKey).nullable().catch(null).default(null),
});
export type LookBackMemory = z.output<typeof lookBackSchema>;

/** A time of day as "HH:MM", 00:00 to 23:59. */
export const TIME_OF_DAY = /^([01]\d|2[0-3]):[0-5]\d$/;
export const DEFAULT_HELLO_TIME = "19:00";

export const remindersSchema = z.object({
  sessionEnd: z.boolean().catch(true).default(true),
  hello: z.boolean().catch(false).default(false),
  helloTime: z.string().regex(TIME_OF_DAY).catch(DEFAULT_HELLO_TIME).default(DEFAULT_HELLO_TIME),
});
export type ReminderPrefs = z.output<typeof remindersSchema>;

export const DEFAULT_FOCUS_PREFS: Readonly<FocusPrefs> = Object.freeze(focusPrefsSchema.parse({}));
export const DEFAULT_FOCUS_MODE: Readonly<FocusMode> = Object.freeze(focusModeSchema.parse({}));
export const DEFAULT_FOCUS_SOUND: Readonly<FocusSound> = Object.freeze(focusSoundSchema.parse({}));
export const DEFAULT_LOOK_BACK: Readonly<LookBackMemory> = Object.freeze(lookBackSchema.parse({}));
export const DEFAULT_REMINDERS: Readonly<ReminderPrefs> = Object.freeze(remindersSchema.parse({}));

export const focusCurrentAtom = persistedAtom<FocusSession | null>(
  storageKeys.focusCurrent,
  focusSessionSchema.nullable(),
  null,
);
export const focusHistoryAtom = persistedAtom<readonly FocusSession[]>(storageKeys.focusHistory, focusHistorySchema, []);
export const focusRunAtom = persistedAtom<FocusRun | null>(storageKeys.focusRun, focusRunSchema.nullable(), null);
export const focusPrefsAtom = persistedAtom<FocusPrefs>(storageKeys.focusPrefs, focusPrefsSchema, DEFAULT_FOCUS_PREFS);
export const focusModeAtom = persistedAtom<FocusMode>(storageKeys.focusMode, focusModeSchema, DEFAULT_FOCUS_MODE);
export const focusSoundAtom = persistedAtom<FocusSound>(storageKeys.focusSound, focusSoundSchema, DEFAULT_FOCUS_SOUND);
export const lookBackAtom = persistedAtom<LookBackMemory>(storageKeys.lookBack, lookBackSchema, DEFAULT_LOOK_BACK);
export const remindersAtom = persistedAtom<ReminderPrefs>(storageKeys.reminders, remindersSchema, DEFAULT_REMINDERS);
