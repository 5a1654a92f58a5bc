// Habits: the habit list and its logs, ticking and its rewards, streaks, paw stamps, and the
// figures of the habit screen.
//
// How to use it. The documents are jotai cells (`habitsAtom`, `habitLogsAtom`, `walletAtom`, …)
// and the read-only views are derived cells (`todayHabitsAtom`, `archivedHabitsAtom`, …): read
// them with `useAtomValue`. Never write the documents directly; change them through the
// operations (`addHabit`, `toggleHabitToday`, …). The operations are plain functions over a jotai
// store: they take the store as their last, optional argument and default to the app's one store
// (`appJotaiStore`, the same one React is given), so a screen calls `toggleHabitToday(id)` and
// a test passes a fresh store. They read the time from `now()`, so tests set the clock with
// `setNow`. Everything else here is a pure function of its arguments.

export {
  ALL_HABIT_ICONS,
  FALLBACK_HABIT_ICON,
  HABIT_ICON_GROUPS,
  PRIMARY_HABIT_ICONS,
  isHabitIcon,
  type HabitIcon,
  type HabitIconGroup,
  type HabitIconGroupId,
} from "./icons";

export { SUGGEST_ROW_SIZE, suggestIcons, suggestedIconRow, type IconSuggestion } from "./iconSuggest";

export {
  CUSTOM_COLOUR,
  DEFAULT_CAT_STATE,
  DEFAULT_LEDGER,
  DEFAULT_PROGRESS_META,
  DEFAULT_STREAK,
  DEFAULT_WALLET,
  CatStateSchema,
  HabitListSchema,
  HabitLogListSchema,
  HabitLogSchema,
  HabitScheduleSchema,
  HabitSchema,
  LedgerSchema,
  NEW_CAT_AFFECTION,
  NEW_CAT_ENERGY,
  ProgressMetaSchema,
  REMEMBERED_BEST_MAX,
  REMINDER_TIME,
  StreakSchema,
  WalletSchema,
  catStateAtom,
  characterCount,
  cleanRememberedBests,
  habitLogsAtom,
  habitsAtom,
  isHabitColour,
  ledgerOn,
  normalizeHabitName,
  progressMetaAtom,
  storedLedgerAtom,
  streakAtom,
  walletAtom,
  type CatState,
  type Habit,
  type HabitColour,
  type HabitLog,
  type HabitSchedule,
  type HabitScheduleType,
  type Ledger,
  type ProgressMeta,
  type RememberedBest,
  type RememberedBests,
  type Streak,
  type Wallet,
} from "./documents";

export { validateHabitName, type HabitNameProblem } from "./names";

export { dueOn, isScheduledOn, loggedDaysOf, weekStartOf, type Due } from "./schedule";

export {
  activeHabitsAtom,
  activeHabitsOf,
  archivedHabitsAtom,
  archivedHabitsOf,
  canAddHabitAtom,
  countedHabitsOf,
  countedTodayHabitsAtom,
  dayStreakAtom,
  focusTotalsAtom,
  focusTotalsSourceAtom,
  isActive,
  isDoneOn,
  isListed,
  ledgerAtom,
  lifetimeTotalsAtom,
  localTotalsAtom,
  notTodayHabitsAtom,
  notTodayHabitsOf,
  serverTotalsAtom,
  todayHabitsAtom,
  todayHabitsOf,
  todayProgressAtom,
  underActiveLimit,
  type TodayHabit,
} from "./views";

export {
  addHabit,
  archiveHabit,
  deleteArchivedHabit,
  moveHabit,
  restoreHabit,
  setHabitOnPastDay,
  settleAllHabitsBonus,
  toggleHabitToday,
  updateHabit,
  type HabitChanges,
  type NewHabit,
  type TickResult,
} from "./operations";

export {
  grantBonus,
  grantReward,
  onReward,
  spendCoins,
  refundReward,
  setRewardHooks,
  settleActiveDay,
  newRewardScope,
  reconcileKeepsakesIn,
  type RewardScope,
  type Bonus,
  type Grant,
  type GrantOptions,
  type Spend,
  type Reward,
  type RewardHooks,
  type RewardSource,
} from "./rewards";

export { displayedStreak, recordLateStreakDay, recordStreakDay, type StreakRecording } from "./dayStreak";

export {
  BEST_WEEKDAY_MIN,
  DETAIL_DAYS,
  HISTORY_DAYS,
  bestWeekday,
  bestsAheadOf,
  computedBests,
  creationDayOf,
  habitCalendar,
  habitHeat,
  habitStats,
  heatmapDays,
  mergeRememberedBests,
  shownBest,
  streakUnitOf,
  type CalendarDay,
  type CalendarMonth,
  type HabitHeat,
  type HabitStats,
  type HeatCell,
  type StreakUnit,
} from "./stats";

export {
  EMPTY_TOTALS,
  NO_FOCUS,
  activeDaysOf,
  localTotals,
  mergeLifetimeTotals,
  type FocusTotals,
  type LifetimeTotals,
} from "./totals";

export {
  PAW_STAMP_THRESHOLDS,
  STAMP_WINDOW,
  STREAK_STAMP_DAYS,
  STREAK_STAMP_WEEKS,
  crossedThreshold,
  isStampEarned,
  stampCollection,
  stampCrossing,
  stampDates,
  stampKey,
  stampWindow,
  streakStampThresholds,
  type PawStamp,
  type StampCrossing,
  type StampFigures,
  type StampKind,
} from "./stamps";

export {
  activeLimitMessage,
  formatStampDate,
  scheduleSentence,
  scheduleShortLabel,
  stampLabel,
  stampToastText,
  stampedOnLabel,
  streakLabel,
  weekdayName,
  type WeekdayForm,
} from "./labels";

export { habitColourHex, isCustomColour, normalizeCustomColour } from "./colours";

export { HABIT_TEMPLATES, type HabitTemplate } from "./templates";
