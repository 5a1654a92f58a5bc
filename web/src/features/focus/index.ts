// Focus sessions: single sessions and pomodoro sets, their pay, the finish records the result
// screen shows, the look-back over the week, and the reminder plan with the cat's lines.
//
// How to use it. The stored documents are jotai cells (`focusCurrentAtom`, `focusRunAtom`,
// `focusHistoryAtom`, `focusSoundAtom`, …): read them with `useAtomValue`. Change the session and
// the set only through the operations (`startFocus`, `pauseFocus`, `completeFocus`, …); like the
// habit operations they are plain functions over a jotai store, taking it as their last,
// optional argument (the app's one store by default) and reading the time from `now()`. Views
// derive everything shown from the stored timestamps and the time (`remaining`, `clockText`,
// `runCaption`, …), so a hidden window, a sleeping computer and a restart all resume where the
// clock says. The root service "focus timers" (`startFocusTimers`) reconciles at each boundary,
// notes time in the background, and opens the session layer (`sessionLayerOpenAtom`) with the
// finish record (`focusResultAtom`) when a session ends by itself.

export {
  DEFAULT_FOCUS_MODE,
  DEFAULT_FOCUS_PREFS,
  DEFAULT_FOCUS_SOUND,
  DEFAULT_HELLO_TIME,
  DEFAULT_LOOK_BACK,
  DEFAULT_REMINDERS,
  DEFAULT_SOUND_VOLUME,
  RUN_PHASES,
  RUN_ROLES,
  SESSION_OUTCOMES,
  SESSION_RATINGS,
  SESSION_STATUSES,
  TIME_OF_DAY,
  focusCurrentAtom,
  focusHistoryAtom,
  focusHistorySchema,
  focusModeAtom,
  focusModeSchema,
  focusPrefsAtom,
  focusPrefsSchema,
  focusRunAtom,
  focusRunSchema,
  focusSessionSchema,
  focusSoundAtom,
  focusSoundSchema,
  lookBackAtom,
  lookBackSchema,
  remindersAtom,
  remindersSchema,
  type FocusMode,
  type FocusPrefs,
  type FocusRun,
  type FocusSession,
  type FocusSound,
  type LookBackMemory,
  type ReminderPrefs,
  type RunPhase,
  type RunRole,
  type SessionOutcome,
  type SessionStatus,
} from "./documents";

export {
  addBackground,
  cancelSession,
  clampStart,
  clockText,
  completeSession,
  elapsed,
  freeMinutes,
  isPaused,
  newSession,
  normaliseIntent,
  pauseEndsAt,
  pauseSession,
  pausedTotal,
  pickerMinutes,
  plannedEnd,
  plannedMs,
  reconcileSession,
  remaining,
  resumeSession,
  rewardable,
  roundLength,
  sessionDay,
  wandered,
  wholeMinutes,
} from "./session";

export {
  NO_PAY,
  focusCoinsOn,
  focusDayBefore,
  focusDayPay,
  payEstimate,
  settleFocus,
  trimHistory,
  type FocusDayBefore,
  type FocusPay,
  type Settled,
} from "./pay";

export {
  CATCH_UP_SLACK_MS,
  GRACEFUL_ENDS,
  afterRound,
  isLastRound,
  newRun,
  nextRound,
  reconcileRun,
  restMinutesFor,
  setMinutes,
  withFinishAfterRound,
  type Reconciled,
  type RunChange,
  type RunEndReason,
  type RunState,
} from "./run";

export { rewardOf, roundsOf, setSummary, wasCapped, type FinishRecord, type FocusReward, type SetSummary } from "./summary";

export {
  addFocusBackground,
  addTimeAway,
  cancelFocus,
  completeFocus,
  discardFocus,
  focusAnnouncementAtom,
  focusCatNameAtom,
  focusHistoryTotalsAtom,
  focusResultAtom,
  focusTotalsOf,
  pauseFocus,
  reconcileFocus,
  restartFocus,
  resumeFocus,
  sessionLayerOpenAtom,
  setFinishAfterRound,
  setFocusOutcome,
  settleWatchFocus,
  startFocus,
  startNextRound,
  startOverFocus,
  startSet,
  type FocusAnnouncement,
  type FocusContext,
  type Restart,
  type SettleStatus,
  type StartFocus,
  type StartOver,
  type StartSet,
} from "./engine";

export {
  beansWord,
  estimateText,
  finishLine,
  pausedCaption,
  pomodoroCaption,
  restOverAnnouncement,
  resultTexts,
  roundDoneAnnouncement,
  runCaption,
  runLine,
  totalText,
  type ResultTexts,
} from "./texts";

export {
  homeLookBack,
  lastWeekRange,
  lookBack,
  lookBackLine,
  thisWeekRange,
  type DayRange,
  type HomeLookBack,
  type LookBack,
  type LookBackGroup,
} from "./lookBack";

export {
  ADOPT_TOLERANCE_MS,
  JOIN_MIN_LEFT_MS,
  MAX_ADOPT_SHIFT_MS,
  adoptSchedule,
  adoptableSchedule,
  joinAt,
  scheduleAnchor,
  scheduleOf,
  schedulesDiffer,
  type Schedule,
} from "./sharedSchedule";

export {
  ALL_LINE_KEYS,
  BANNED_WORDS,
  ICON_LINES,
  LINES,
  LINE_MAX_CHARS,
  MULTI_MAX_CHARS,
  ROTATION_EPOCH,
  djb2,
  habitLine,
  helloLine,
  pauseEndingLine,
  pickLine,
  restEndLine,
  rotationIndex,
  roundEndLine,
  roundSeed,
  sessionEndLine,
  sessionSeed,
  setDoneLine,
  spelledNumber,
  type LineContext,
  type NudgedHabit,
} from "./lines";

export {
  HELLO_HABIT_GAP_MS,
  HELLO_MAX_HABIT_NUDGES,
  HORIZON_DAYS,
  reminderPlan,
  timeOnDay,
  type PlannedReminder,
  type ReminderChannel,
  type ReminderHabit,
  type ReminderInputs,
  type ReminderKind,
} from "./reminders";

export { readFocusLink, type FocusLinkRequest } from "./link";

export { FIRE_LAG_MS, focusBoundaries, startFocusTimers, type FocusBoundaries, type FocusTimerHost } from "./timers";

export { notificationsPermittedAtom, reminderPlanAtom, startReminders, type NotificationPort } from "./reminderService";

export { homeLookBackAtom, markLookBackSaid } from "./views";
