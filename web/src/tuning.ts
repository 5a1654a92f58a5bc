// The product's numbers in one place, so that balancing the game (bean rewards, caps, the cat's
// moods) or the timers is an edit here and nowhere else. Other modules refer to an entry by its
// path, e.g. `tuning.rewards.habitComplete`. Durations are in milliseconds, lengths of focus
// sessions and rounds in whole minutes, room geometry in canvas units.
//
// The app-lock and detox numbers are left out: that feature is inert on the desktop.

export const tuning = {
  /** The application day starts at this local hour; a tick before it belongs to the day before. */
  dayBoundaryHour: 4,
  wallet: {
    /** Beans of a new wallet. */
    startingCoins: 100,
  },
  rewards: {
    /** Beans for ticking a habit. */
    habitComplete: 10,
    /** At most this many habit beans a day. */
    habitDailyCoinCap: 80,
    /** Bonus when every habit due today is done. */
    allHabitsBonus: 15,
    /** The all-habits bonus needs at least this many habits due. */
    allHabitsMinScheduled: 2,
    /** Beans per focused minute. */
    focusPerMinute: 1,
    /** A session pays only from this many minutes. */
    focusMinMinutes: 1,
    /** First-focus-of-the-day bonus. */
    focusDayBonus: 10,
    /** Focused minutes in a day that earn the day bonus. */
    focusDayBonusAtMinutes: 10,
    /** At most this many focus beans a day. */
    focusDailyCoinCap: 120,
    /** Beans paid by the floor note's successive rounds. */
    floorBribes: [17, 11, 7],
  },
  habits: {
    /** Active habits at most. */
    maxActive: 8,
    /** Characters of a habit name. */
    nameMaxLength: 24,
    /** Weeks in a habit heat map. */
    heatmapWeeks: 4,
    /** How many days back a habit may still be ticked from another device. */
    watchLateDays: 2,
  },
  focus: {
    /** Shortest focus session. */
    customMinMinutes: 5,
    /** Longest focus session. */
    customMaxMinutes: 120,
    /** Step of the length picker. */
    customStepMinutes: 5,
    defaultMinutes: 25,
    /** Time away from the app that counts as wandering. */
    wanderThresholdMs: 60_000,
    /** Characters of a session intention. */
    intentMaxLength: 40,
    /** A pause longer than this ends the session. */
    pauseMaxMs: 600_000,
    /** Grace for starts from widgets. */
    widgetGraceMs: 3_000,
    /** Finished sessions kept. */
    historyMaxEntries: 500,
  },
  pomodoro: {
    /** Rounds in a set. */
    rounds: 4,
    defaultRoundMinutes: 25,
    roundMinMinutes: 15,
    roundMaxMinutes: 60,
    /** Rest after a round shorter than `longRoundFromMinutes`. */
    shortRestMinutes: 5,
    /** Rest after a round of `longRoundFromMinutes` or more. */
    longRoundRestMinutes: 10,
    longRoundFromMinutes: 40,
    /** How long a finished rest waits for the user. */
    readyMaxMs: 600_000,
  },
  together: {
    /** How long a shared session waits alone. */
    waitAloneMs: 600_000,
    /** Grace after a partner leaves. */
    leftGraceMs: 5_000,
  },
  cat: {
    /** Characters of the cat's name. */
    nameMaxLength: 12,
    /** The cat's name until the user names it. */
    defaultName: "Mochi",
    energy: {
      max: 100,
      perHourClosed: 6,
      perFiveMinuteSleep: 20,
      perAwakeMinute: -1,
      sleepyBelow: 30,
      playfulAbove: 60,
    },
    affection: {
      max: 100,
      floor: 20,
      perPet: 2,
      perActiveDay: 10,
      perPropPlaced: 3,
      perDayAway: -5,
      lonelyBelow: 30,
      playfulAbove: 50,
    },
    curiousWindowMs: 600_000,
    walkSpeedPxPerSec: 120,
    arriveDelayMs: 700,
    arriveDelayJitterMs: 200,
    shooQuietMs: 900_000,
    interruptionCooldownMs: 600_000,
    /** How long a line the cat says stays in its bubble. */
    lineShowMs: 5_000,
  },
  room: {
    canvas: { width: 1000, height: 1250 },
    wallBottom: 780,
    baseboardBottom: 800,
    floorGrid: { cols: 12, rows: 6 },
    wallGrid: { cols: 12, rows: 4 },
    maxFloorProps: 24,
    maxWallProps: 12,
    cropSafeY: 120,
    ctaLaneY: 1130,
    undoDepth: 10,
  },
} as const;
