import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppJotaiStore } from "../../../app/store";
import { focusCurrentAtom, focusRunAtom, type FocusRun } from "../../focus/documents";
import { running } from "../../focus/testing";
import { freshStores } from "../../habits/testing";
import { catPlayAtom, catStateAtom, DEFAULT_CAT_PLAY, DEFAULT_CAT_STATE } from "../documents";
import { catLineAtom } from "./catLine";
import { roomDirectorAtom, setCatInView, startCatLife } from "./catLife";

// The cat's life service over a fake clock and a page whose visibility the test sets.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const MORNING = new Date("2026-03-11T09:30:00").getTime();

let store: AppJotaiStore;
let stop: (() => void) | undefined;
const page = Object.assign(new EventTarget(), { visibilityState: "visible" as DocumentVisibilityState });

function setVisibility(state: DocumentVisibilityState) {
  page.visibilityState = state;
  page.dispatchEvent(new Event("visibilitychange"));
}

function start() {
  stop = startCatLife(store, { document: page });
}

function said(): string | null {
  return store.get(catLineAtom)?.key ?? null;
}

beforeEach(() => {
  vi.useFakeTimers({ now: MORNING });
  page.visibilityState = "visible";
  store = freshStores();
});

afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
});

describe("the cat's life", () => {
  it("counts time away once, as hours closed, and drains a minute of energy for each awake minute shown", () => {
    store.set(catStateAtom, { ...DEFAULT_CAT_STATE, energy: 40, lastSeenAt: MORNING - 3 * HOUR });
    store.set(catPlayAtom, { ...DEFAULT_CAT_PLAY, energyTickAt: MORNING - 3 * HOUR });
    start();
    expect(store.get(catStateAtom).energy).toBe(58);

    vi.advanceTimersByTime(5 * MINUTE);
    expect(store.get(catStateAtom).energy).toBe(53);

    // Ten hours in the background rest the cat; they are not also counted as awake minutes.
    setVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(10 * HOUR);
    setVisibility("visible");
    expect(store.get(catStateAtom).energy).toBe(100);
    expect(store.get(catStateAtom).lastSeenAt).toBe(Date.now());
  });

  it("rests the cat's energy while the cat the user sees sleeps, the overlay cat on another screen included", () => {
    store.set(catStateAtom, { ...DEFAULT_CAT_STATE, energy: 50, lastSeenAt: MORNING });
    store.set(catPlayAtom, { ...DEFAULT_CAT_PLAY, energyTickAt: MORNING });
    start();
    const energy = () => store.get(catStateAtom).energy;

    // Napping on the Focus screen while the room's cat, last seen awake, is not asked.
    setCatInView(store, "overlay", true, true);
    vi.advanceTimersByTime(5 * MINUTE);
    expect(energy()).toBe(70);

    setCatInView(store, "overlay", true, false);
    vi.advanceTimersByTime(5 * MINUTE);
    expect(energy()).toBe(65);

    // Walking away, then back on Home with the room cat awake.
    setCatInView(store, "overlay", false, true);
    setCatInView(store, "room", true);
    vi.advanceTimersByTime(5 * MINUTE);
    expect(energy()).toBe(60);
  });

  it("greets once a day, when the cat can first be seen", () => {
    start();
    expect(said()).toBeNull();
    setCatInView(store, "room", true);
    expect(said()).toBe("cat.line.greet.morning");
    store.set(catLineAtom, null);
    setCatInView(store, "room", false);
    setCatInView(store, "room", true);
    vi.advanceTimersByTime(3 * MINUTE);
    expect(said()).toBeNull();
  });

  it("sleeps through a session and says each of its lines once, at its moment", () => {
    start();
    const director = store.get(roomDirectorAtom);
    store.set(focusCurrentAtom, running(Date.now(), 20));
    expect(said()).toBe("cat.line.keepWatch");
    expect(director.snapshot(Date.now()).detox).toBe(true);

    const lines: string[] = [];
    const unsubscribe = store.sub(catLineAtom, () => lines.push(said()!));
    vi.advanceTimersByTime(20 * MINUTE - 1);
    unsubscribe();
    // Halfway at 10 minutes, which is also the day's focus bonus, then two minutes left.
    expect(lines).toEqual(["cat.line.bonus", "cat.line.halfway", "cat.line.twoMinutes"]);

    store.set(focusCurrentAtom, null);
    expect(director.snapshot(Date.now()).detox).toBe(false);
  });

  it("says the rest line of the round and the ready line in a set", () => {
    start();
    const run: FocusRun = {
      id: "r-1",
      roundMinutes: 25,
      restMinutes: 5,
      rounds: 4,
      round: 1,
      phase: "focus",
      phaseEndsAt: null,
      finishAfterRound: false,
      intent: null,
      habitId: null,
      anyWandered: false,
      restsSkipped: 0,
      shared: false,
      role: "solo",
      together: false,
      startedAt: Date.now(),
    };
    store.set(focusRunAtom, run);
    store.set(focusRunAtom, { ...run, phase: "rest", phaseEndsAt: Date.now() + 5 * MINUTE });
    expect(said()).toBe("focus.restLine.1");
    store.set(focusRunAtom, { ...run, phase: "ready", phaseEndsAt: Date.now() + 10 * MINUTE });
    expect(said()).toBe("focus.readyLine");
    store.set(focusRunAtom, { ...run, round: 2, phase: "rest", phaseEndsAt: Date.now() + 5 * MINUTE });
    expect(said()).toBe("focus.restLine.2");
  });
});
