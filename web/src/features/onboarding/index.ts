export {
  DEFAULT_ONBOARDING,
  DETOX_GOAL_MAX_MINUTES,
  DETOX_GOAL_MIN_MINUTES,
  HELLO_CHOICES,
  ONBOARDING_GOALS,
  ONBOARDING_STEPS,
  PHONE_HOURS,
  firstRunAfterPairing,
  onboardingAtom,
  onboardingSchema,
  type Onboarding,
  type OnboardingStep,
} from "./onboarding";
