import { createStore } from "jotai/vanilla";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appStore, readDocument, storageKeys } from "../../storage";
import { memoryStore } from "../../storage/testing";
import {
  CatStateSchema,
  DEFAULT_CAT_STATE,
  DEFAULT_LEDGER,
  DEFAULT_PROGRESS_META,
  DEFAULT_WALLET,
  HabitListSchema,
  HabitLogListSchema,
  ProgressMetaSchema,
  WalletSchema,
  habitsAtom,
  ledgerOn,
  type Habit,
} from "./documents";
import { freshStores } from "./testing";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

const stored = {
  id: "h-m1abc-1",
  name: "Drink water",
  icon: "water",
  color: "habitBlue",
  schedule: { type: "daily" },
  createdAt: "2025-03-01T08:00:00.000Z",
  archivedAt: null,
  reminderTime: "08:30",
};

function readHabits(habits: unknown): readonly Habit[] {
  const store = memoryStore({ [storageKeys.habits]: JSON.stringify(habits) });
  return readDocument(store, storageKeys.habits, HabitListSchema, []);
}

describe("the habit list as stored", () => {
  it.each<[string, Record<string, unknown>, Partial<Habit>]>([
    ["an unknown icon reads as the heart", { icon: "rocket" }, { icon: "heart" }],
    ["a missing icon reads as the heart", { icon: undefined }, { icon: "heart" }],
    ["an unknown colour reads as accent", { color: "teal" }, { color: "accent" }],
    ["a lower-case custom colour reads as accent", { color: "#aabbcc" }, { color: "accent" }],
    ["a custom colour is kept", { color: "#AABBCC" }, { color: "#AABBCC" }],
    ["the old success role is kept", { color: "success" }, { color: "success" }],
    ["a reminder past 23:59 reads as none", { reminderTime: "24:00" }, { reminderTime: null }],
    ["a reminder without its leading zero reads as none", { reminderTime: "8:30" }, { reminderTime: null }],
    ["a missing reminder reads as none", { reminderTime: undefined }, { reminderTime: null }],
    ["white space in a name is tidied", { name: "  Drink \t water " }, { name: "Drink water" }],
    ["a missing archive time means active", { archivedAt: undefined }, { archivedAt: null }],
  ])("%s", (_, fields, expected) => {
    const [habit] = readHabits([{ ...stored, ...fields }]);
    expect(habit).toMatchObject(expected);
  });

  it("keeps the lock, the group fields and fields it doesn't know through a round trip", () => {
    const fromPhone = {
      ...stored,
      lock: { apps: ["com.example"], minutes: 30 },
      groupId: "g-42",
      fromGroup: "g-41",
      durationDays: 30,
      startDay: "2025-03-01",
      futureField: { kept: true },
    };
    const store = createStore();
    freshStores();
    appStore.set(storageKeys.habits, JSON.stringify([fromPhone]));
    store.set(habitsAtom, (habits) => habits.map((habit) => ({ ...habit, name: "Renamed" })));

    expect(JSON.parse(appStore.get(storageKeys.habits)!)).toEqual([{ ...fromPhone, name: "Renamed" }]);
  });

  it.each([
    ["a list that isn't an array", { habits: [stored] }],
    ["a habit without an id", [{ ...stored, id: "" }]],
    ["a weekdays schedule without days", [{ ...stored, schedule: { type: "weekdays", days: [] } }]],
    ["a weekly schedule of 7 times", [{ ...stored, schedule: { type: "weekly", times: 7 } }]],
    ["a name of 25 characters", [{ ...stored, name: "x".repeat(25) }]],
  ])("parks %s and reads an empty list", (_, value) => {
    const store = memoryStore({ [storageKeys.habits]: JSON.stringify(value) });
    expect(readDocument(store, storageKeys.habits, HabitListSchema, [])).toEqual([]);
    expect(store.get(`corrupt:${storageKeys.habits}`)).toBe(JSON.stringify(value));
    expect(store.contains(storageKeys.habits)).toBe(false);
  });

  it("counts a name's length in characters, so 24 emoji fit", () => {
    expect(readHabits([{ ...stored, name: "🐱".repeat(24) }])).toHaveLength(1);
  });
});

describe("the logs as stored", () => {
  it("keeps one log per habit and day, the first", () => {
    const log = { habitId: "a", day: "2025-03-01", completedAt: "2025-03-01T08:00:00.000Z", coins: 10 };
    const parsed = HabitLogListSchema.parse([log, { ...log, coins: 0 }, { ...log, day: "2025-03-02" }]);
    expect(parsed.map((entry) => [entry.day, entry.coins])).toEqual([
      ["2025-03-01", 10],
      ["2025-03-02", 10],
    ]);
  });
});

describe("the small documents", () => {
  it("starts a new wallet with 100 beans, lifetime too", () => {
    expect(DEFAULT_WALLET).toEqual({ coins: 100, lifetimeCoins: 100 });
    expect(WalletSchema.safeParse({ coins: -1, lifetimeCoins: 5 }).success).toBe(false);
  });

  it("reads yesterday's ledger as a fresh one for today", () => {
    const yesterday = { ...DEFAULT_LEDGER, day: "2025-03-02", habitCoinsPaid: 80, activeDayPaid: true };
    expect(ledgerOn(yesterday, "2025-03-03")).toEqual({ ...DEFAULT_LEDGER, day: "2025-03-03" });
    expect(ledgerOn(yesterday, "2025-03-02")).toBe(yesterday);
  });

  it("keeps only valid, non-zero remembered bests", () => {
    const meta = ProgressMetaSchema.parse({
      metOn: "yesterday",
      yearCardSeenFor: "25",
      bestStreaks: {
        "h-abc-1": { day: 12 },
        "h-abc-2": { week: 0, day: 3 },
        "h-abc-3": { day: 0 },
        "h-abc-4": { day: 10_001 },
        "h-abc-5": { day: 2.5, week: 4 },
        "has space": { day: 4 },
        ["x".repeat(65)]: { day: 4 },
        "g:shared_1": { week: 6 },
        "h-abc-6": "lots",
      },
    });
    expect(meta).toEqual({
      ...DEFAULT_PROGRESS_META,
      bestStreaks: { "h-abc-1": { day: 12 }, "h-abc-2": { day: 3 }, "h-abc-5": { week: 4 }, "g:shared_1": { week: 6 } },
    });
  });

  it.each([
    ["an empty cat state gives the defaults", {}, DEFAULT_CAT_STATE],
    ["affection below the floor is raised to it", { affection: 5 }, { ...DEFAULT_CAT_STATE, affection: 20 }],
    ["energy above 100 is brought down", { energy: 135 }, { ...DEFAULT_CAT_STATE, energy: 100 }],
    ["a name too long reads as the default name", { name: "A very long cat name" }, DEFAULT_CAT_STATE],
    ["a name is tidied", { name: "  Miso  " }, { ...DEFAULT_CAT_STATE, name: "Miso" }],
    ["a text for a number reads as the default", { energy: "full" }, DEFAULT_CAT_STATE],
  ])("%s", (_, value, expected) => {
    expect(CatStateSchema.parse(value)).toEqual(expected);
  });

  it("has the cat's defaults", () => {
    expect(DEFAULT_CAT_STATE).toEqual({
      name: "Mochi",
      energy: 80,
      affection: 60,
      lastSeenAt: 0,
      quietUntil: 0,
      lastRoomEditAt: 0,
    });
  });
});
