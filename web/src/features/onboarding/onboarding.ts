import { z } from "zod";
import { persistedAtom, storageKeys } from "../../storage";

// The first-run record: whether first run is complete, where it stands, and what the user has
// answered so far. The phone's steps (phone hours, detox goal) are kept in the record on every
// edition so that a record written on a phone reads back unchanged.

export const ONBOARDING_STEPS = [
  "hello",
  "name",
  "coat",
  "goals",
  "phone",
  "detox",
  "habits",
  "focus",
  "reminder",
  "plan",
] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export const ONBOARDING_GOALS = ["phone", "habits", "focus"] as const;
export const PHONE_HOURS = ["under2", "2to4", "4to6", "over6"] as const;
export const HELLO_CHOICES = ["morning", "midday", "evening", "none"] as const;

export const DETOX_GOAL_MIN_MINUTES = 15;
export const DETOX_GOAL_MAX_MINUTES = 720;

export const onboardingSchema = z.object({
  completed: z.boolean().default(false),
  completedAt: z.iso.datetime({ offset: true }).nullable().default(null),
  step: z.enum(ONBOARDING_STEPS).default("hello"),
  draftName: z.string().default(""),
  draftTemplates: z.array(z.string()).default(() => []),
  goals: z.array(z.enum(ONBOARDING_GOALS)).default(() => []),
  phoneHours: z.enum(PHONE_HOURS).nullable().default(null),
  detoxGoal: z.number().int().min(DETOX_GOAL_MIN_MINUTES).max(DETOX_GOAL_MAX_MINUTES).nullable().default(null),
  focusMinutes: z.number().int().positive().nullable().default(null),
  helloChoice: z.enum(HELLO_CHOICES).nullable().default(null),
  coachDone: z.boolean().default(false),
  signInGate: z.boolean().default(false),
  tourStarts: z.number().int().min(0).default(0),
  firstHabitTracked: z.boolean().default(false),
  addWidgetPromptDismissed: z.boolean().default(false),
  micTipShown: z.boolean().default(false),
  controlsTipShown: z.boolean().default(false),
});

export type Onboarding = z.output<typeof onboardingSchema>;

export const DEFAULT_ONBOARDING: Readonly<Onboarding> = Object.freeze(onboardingSchema.parse({}));

export const onboardingAtom = persistedAtom(storageKeys.onboarding, onboardingSchema, DEFAULT_ONBOARDING);

/**
 * The record once first run is done: `at` is the moment, used only when first run was never
 * completed before. Whoever is through first run is past the sign-in gate too.
 */
export function firstRunCompleted(record: Onboarding, at: number): Onboarding {
  return {
    ...record,
    completed: true,
    completedAt: record.completedAt ?? new Date(at).toISOString(),
    signInGate: false,
  };
}

/**
 * The record once the computer has signed in by pairing with the phone: the account already went
 * through first run on the phone, so nothing of it (the coach, the first tracked habit, the
 * sign-in gate) is asked for again here.
 */
export function firstRunAfterPairing(record: Onboarding, at: number): Onboarding {
  return { ...firstRunCompleted(record, at), coachDone: true, firstHabitTracked: true };
}

/**
 * The record after a session ended and the local data was wiped: first run starts again, and
 * goes straight to the sign-in gate rather than through the first-run steps.
 */
export function firstRunAfterSignOut(): Onboarding {
  return { ...DEFAULT_ONBOARDING, signInGate: true };
}
