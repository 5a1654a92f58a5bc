import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readDocument } from "../../storage";
import { entriesOf, memoryStore } from "../../storage/testing";
import { DEFAULT_ONBOARDING, firstRunAfterPairing, onboardingSchema, type Onboarding } from "./onboarding";

function readOnboarding(record: Record<string, unknown>) {
  const store = memoryStore({ onboarding: JSON.stringify(record) });
  return { onboarding: readDocument(store, "onboarding", onboardingSchema, DEFAULT_ONBOARDING), store };
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the first-run record", () => {
  it("takes every default for fields it lacks", () => {
    expect(readOnboarding({ completed: true }).onboarding).toEqual({
      completed: true,
      completedAt: null,
      step: "hello",
      draftName: "",
      draftTemplates: [],
      goals: [],
      phoneHours: null,
      detoxGoal: null,
      focusMinutes: null,
      helloChoice: null,
      coachDone: false,
      signInGate: false,
      tourStarts: 0,
      firstHabitTracked: false,
      addWidgetPromptDismissed: false,
      micTipShown: false,
      controlsTipShown: false,
    });
  });

  it("reads back a record written along the whole first run", () => {
    const record: Onboarding = {
      completed: true,
      completedAt: "2025-03-12T09:30:00.000Z",
      step: "plan",
      draftName: "Ada",
      draftTemplates: ["Drink water", "Stretch"],
      goals: ["habits", "focus"],
      phoneHours: "2to4",
      detoxGoal: 720,
      focusMinutes: 25,
      helloChoice: "evening",
      coachDone: true,
      signInGate: true,
      tourStarts: 2,
      firstHabitTracked: true,
      addWidgetPromptDismissed: true,
      micTipShown: true,
      controlsTipShown: true,
    };

    expect(readOnboarding(record).onboarding).toEqual(record);
  });

  it.each<[string, Partial<Record<keyof Onboarding, unknown>>]>([
    ["a detox goal under 15 minutes", { detoxGoal: 10 }],
    ["a detox goal over 720 minutes", { detoxGoal: 721 }],
    ["a focus length of 0 minutes", { focusMinutes: 0 }],
    ["a negative count of tour starts", { tourStarts: -1 }],
    ["an unknown step", { step: "welcome" }],
    ["an unknown goal", { goals: ["sleep"] }],
    ["a completion time that isn't a time", { completedAt: "yesterday" }],
  ])("is unreadable with %s", (_, fields) => {
    const { onboarding, store } = readOnboarding({ completed: true, ...fields });

    expect(onboarding).toEqual(DEFAULT_ONBOARDING);
    expect(Object.keys(entriesOf(store))).toEqual(["corrupt:onboarding"]);
  });
});

describe("first run after pairing with the phone", () => {
  const SIGNED_IN_AT = Date.UTC(2026, 2, 4, 18, 30);

  it.each([
    ["a fresh record", DEFAULT_ONBOARDING, "2026-03-04T18:30:00.000Z"],
    ["a record completed before, signed out since", { ...DEFAULT_ONBOARDING, completed: true, completedAt: "2026-01-02T08:00:00.000Z", signInGate: true }, "2026-01-02T08:00:00.000Z"],
  ] as const)("completes %s and skips what the phone already went through", (_name, record: Onboarding, completedAt) => {
    const after = firstRunAfterPairing({ ...record, draftName: "Miso", tourStarts: 2 }, SIGNED_IN_AT);
    expect(after).toEqual({
      ...record,
      draftName: "Miso",
      tourStarts: 2,
      completed: true,
      completedAt,
      coachDone: true,
      firstHabitTracked: true,
      signInGate: false,
    });
    // What comes out must still read back as a first-run record.
    expect(onboardingSchema.parse(after)).toEqual(after);
  });
});
