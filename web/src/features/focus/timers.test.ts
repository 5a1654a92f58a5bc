import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppJotaiStore } from "../../app/store";
import { now, setNow } from "../../time";
import { focusTotalsAtom } from "../habits";
import { focusCurrentAtom, focusRunAtom } from "./documents";
import { focusResultAtom, pauseFocus, sessionLayerOpenAtom, startFocus, startSet } from "./engine";
import { FIRE_LAG_MS, startFocusTimers, type FocusTimerHost } from "./timers";
import { MINUTE, at, freshStores } from "./testing";

// A stand-in for the page: timers that run only when the test moves the clock past them, and a
// document whose visibility the test sets.
class FakePage {
  private timers: { id: number; due: number; run: () => void }[] = [];
  private nextId = 1;
  readonly document = Object.assign(new EventTarget(), { visibilityState: "visible" as DocumentVisibilityState });
  readonly host: FocusTimerHost = {
    setTimeout: (run, ms) => {
      const id = this.nextId++;
      this.timers.push({ id, due: now() + ms, run });
      return id;
    },
    clearTimeout: (id) => {
      this.timers = this.timers.filter((timer) => timer.id !== id);
    },
    document: this.document,
  };

  /** When each pending timer is due. */
  pending(): number[] {
    return this.timers.map((timer) => timer.due).sort((a, b) => a - b);
  }

  /** Moves the clock to `time`, running every timer due on the way, in order. */
  advanceTo(time: number): void {
    for (;;) {
      const next = [...this.timers].sort((a, b) => a.due - b.due)[0];
      if (next === undefined || next.due > time) break;
      this.timers = this.timers.filter((timer) => timer !== next);
      setNow(next.due);
      next.run();
    }
    setNow(time);
  }

  setVisibility(state: DocumentVisibilityState): void {
    this.document.visibilityState = state;
    this.document.dispatchEvent(new Event("visibilitychange"));
  }
}

const T0 = at("2025-03-03", 9);
let store: AppJotaiStore;
let page: FakePage;
let stop: () => void;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  store = freshStores();
  setNow(T0);
  page = new FakePage();
  stop = startFocusTimers(store, page.host);
});

afterEach(() => {
  stop();
  setNow(null);
  vi.restoreAllMocks();
});

describe("the focus timers", () => {
  it("keep no timer while nothing runs", () => {
    expect(page.pending()).toEqual([]);
  });

  it("end a session 50 ms after its planned end and bring the layer forward with its result", () => {
    startFocus({ minutes: 25 }, store);
    expect(page.pending()).toEqual([T0 + 25 * MINUTE + FIRE_LAG_MS]);
    page.advanceTo(T0 + 25 * MINUTE + 10);
    expect(store.get(focusCurrentAtom)?.status).toBe("running");
    page.advanceTo(T0 + 26 * MINUTE);
    expect(store.get(focusCurrentAtom)).toBeNull();
    expect(store.get(focusResultAtom)).toMatchObject({ counted: true, away: false, session: { endedAt: T0 + 25 * MINUTE } });
    expect(store.get(sessionLayerOpenAtom)).toBe(true);
    expect(page.pending()).toEqual([]);
  });

  it("swap the end's timer for the pause's while paused", () => {
    startFocus({ minutes: 25 }, store);
    page.advanceTo(T0 + 5 * MINUTE);
    pauseFocus(store);
    expect(page.pending()).toEqual([T0 + 15 * MINUTE + FIRE_LAG_MS]);
    page.advanceTo(T0 + 16 * MINUTE);
    expect(store.get(focusResultAtom)?.session).toMatchObject({ pausedOut: true, endedAt: T0 + 15 * MINUTE });
  });

  it("carry a set from round to rest to the ready wait, each at its boundary", () => {
    startSet({ roundMinutes: 25 }, store);
    page.advanceTo(T0 + 25 * MINUTE + MINUTE);
    expect(store.get(focusRunAtom)).toMatchObject({ phase: "rest" });
    expect(store.get(sessionLayerOpenAtom)).toBe(true);
    expect(page.pending()).toEqual([T0 + 30 * MINUTE + FIRE_LAG_MS]);
    page.advanceTo(T0 + 31 * MINUTE);
    expect(store.get(focusRunAtom)).toMatchObject({ phase: "ready", phaseEndsAt: T0 + 40 * MINUTE });
    page.advanceTo(T0 + 41 * MINUTE);
    expect(store.get(focusResultAtom)?.set?.reason).toBe("timed_out");
  });

  it("count the time the page was hidden as time away, and say a session that ended meanwhile ended away", () => {
    startFocus({ minutes: 25 }, store);
    page.advanceTo(T0 + 5 * MINUTE);
    page.setVisibility("hidden");
    page.advanceTo(T0 + 8 * MINUTE);
    page.setVisibility("visible");
    expect(store.get(focusCurrentAtom)?.backgroundMs).toBe(3 * MINUTE);

    page.setVisibility("hidden");
    page.advanceTo(T0 + 40 * MINUTE);
    page.setVisibility("visible");
    expect(store.get(focusResultAtom)).toMatchObject({ away: true, session: { backgroundMs: 3 * MINUTE + 17 * MINUTE } });
  });

  it("catch up at start with what ended while the app was closed", () => {
    stop();
    startFocus({ minutes: 25 }, store);
    setNow(T0 + 3 * 60 * MINUTE);
    stop = startFocusTimers(store, page.host);
    expect(store.get(focusResultAtom)).toMatchObject({ away: true, counted: true });
    expect(store.get(sessionLayerOpenAtom)).toBe(true);
  });

  it("plug the history into the lifetime totals", () => {
    startFocus({ minutes: 25 }, store);
    page.advanceTo(T0 + 30 * MINUTE);
    expect(store.get(focusTotalsAtom)).toMatchObject({ sessions: 1, minutes: 25 });
  });
});
