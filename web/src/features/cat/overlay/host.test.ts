import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { tuning } from "../../../tuning";
import { seededRandom } from "../director";
import { DEFAULT_CAT_STATE, type CatState } from "../documents";
import { isOverlayGone, type OverlayState, type OverlayWorld } from "../overlayMachine";
import { startOverlayHost, type OverlayHost } from "./host";

// The overlay host's timers under a fake clock: one timer at most, none while the page is hidden
// and no burst on return, the arrival after a screen change's delay, and a shooed cat that keeps
// away for its quiet time and then walks in by itself.

const T0 = new Date(2026, 5, 10, 14, 0).getTime();
const MINUTE = 60_000;
const ANCHORS = ["input:intention", "top-edge:stage", "tab-bar"];

class FakeDocument extends EventTarget {
  visibilityState: DocumentVisibilityState = "visible";
  set(state: DocumentVisibilityState): void {
    this.visibilityState = state;
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

type Harness = {
  host: OverlayHost;
  page: FakeDocument;
  changes: OverlayState[];
  cat: { value: CatState };
  screen: { entry: string | null };
};

let running: Harness | null = null;

function start(seed = 7, cat: CatState = { ...DEFAULT_CAT_STATE, energy: 50, affection: 40 }): Harness {
  const page = new FakeDocument();
  const changes: OverlayState[] = [];
  const stored = { value: cat };
  const screen: { entry: string | null } = { entry: ANCHORS[0]! };
  const world = (): OverlayWorld => ({ cat: stored.value, anchors: ANCHORS, playPropPlaced: false, stayPut: false });
  const host = startOverlayHost({
    timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as number), document: page },
    now: () => Date.now(),
    random: seededRandom(seed),
    world,
    entryAnchor: () => screen.entry,
    exitAnchor: () => "edge:right",
    onChange: (state) => changes.push(state),
  });
  running = { host, page, changes, cat: stored, screen };
  return running;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});

afterEach(() => {
  running?.host.stop();
  running = null;
  vi.useRealTimers();
});

const moving = (state: OverlayState) => !state.there && ["walk", "wander", "exit", "shoo"].includes(state.behaviour);

describe("overlay host: its one timer", () => {
  it("never keeps more than one timer over hours of behaviour, walks, taps and sessions", () => {
    const { host } = start(11);
    host.screenChanged();
    let timersSeen = 0;
    for (let second = 0; second < 3 * 3600; second += 1) {
      vi.advanceTimersByTime(1_000);
      // The view's walks take a second or so to reach their spot.
      if (moving(host.state()) && host.state().endsAt === null && second % 2 === 0) host.arrived();
      if (second % 997 === 0) host.tapped();
      if (second % 1_301 === 0) host.petted();
      if (second === 4_000) host.sessionRunning(true);
      if (second === 6_000) host.sessionRunning(false);
      expect(vi.getTimerCount()).toBeLessThanOrEqual(1);
      timersSeen = Math.max(timersSeen, vi.getTimerCount());
    }
    expect(timersSeen).toBe(1);
  });

  it("keeps no timer while the page is hidden, and on return ends the overdue behaviour once", () => {
    const { host, page, changes } = start();
    host.screenChanged();
    vi.advanceTimersByTime(2_000);
    expect(host.state().there).toBe(true);
    const before = host.state();
    page.set("hidden");
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(60 * MINUTE);
    expect(host.state()).toBe(before);

    const seen = changes.length;
    page.set("visible");
    vi.advanceTimersByTime(0);
    const after = host.state();
    // One step from where it was, starting now, rather than an hour of steps replayed.
    expect(changes.length - seen).toBe(1);
    expect(after.since).toBe(T0 + 2_000 + 60 * MINUTE);
    expect(after.previous).toBe(before.behaviour);
    expect(vi.getTimerCount()).toBeLessThanOrEqual(1);
  });

  it("arrives at the screen's spot after the delay of a screen change, and not before", () => {
    const { host } = start(3);
    host.screenChanged();
    const entered = host.state();
    expect(entered).toMatchObject({ behaviour: "walk", there: false, anchor: "input:intention" });
    const delay = entered.endsAt! - T0;
    const { arriveDelayMs, arriveDelayJitterMs } = tuning.cat;
    expect(delay).toBeGreaterThanOrEqual(arriveDelayMs - arriveDelayJitterMs);
    expect(delay).toBeLessThanOrEqual(arriveDelayMs + arriveDelayJitterMs);
    vi.advanceTimersByTime(delay - 1);
    expect(host.state().there).toBe(false);
    vi.advanceTimersByTime(1);
    expect(host.state()).toMatchObject({ behaviour: "sit-in-ui-container", there: true, anchor: "input:intention" });
  });

  it("leaves a screen without a cat at once and keeps no timer there", () => {
    const { host, screen } = start();
    host.screenChanged();
    vi.advanceTimersByTime(2_000);
    screen.entry = null;
    host.screenChanged();
    expect(isOverlayGone(host.state())).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("overlay host: a shooed cat", () => {
  it("dashes off, keeps away for the quiet time whatever the screens do, then walks back in", () => {
    const { host } = start(5);
    host.screenChanged();
    vi.advanceTimersByTime(2_000);
    host.tapped();
    const shooedAt = Date.now();
    expect(host.state()).toMatchObject({ behaviour: "shoo", shooedAt });
    vi.advanceTimersByTime(600);
    expect(isOverlayGone(host.state())).toBe(true);

    // A new screen during the quiet time doesn't bring it back.
    vi.advanceTimersByTime(5 * MINUTE);
    host.screenChanged();
    expect(isOverlayGone(host.state())).toBe(true);
    expect(vi.getTimerCount()).toBe(1);

    vi.advanceTimersByTime(shooedAt + tuning.cat.shooQuietMs - Date.now() - 1);
    expect(isOverlayGone(host.state())).toBe(true);
    vi.advanceTimersByTime(1);
    expect(host.state()).toMatchObject({ behaviour: "walk", there: false, anchor: "input:intention" });
  });

  it("stays out while the stored quiet time lasts, also after a restart", () => {
    const { host } = start(5, { ...DEFAULT_CAT_STATE, quietUntil: T0 + 3 * MINUTE });
    host.screenChanged();
    expect(isOverlayGone(host.state())).toBe(true);
    vi.advanceTimersByTime(3 * MINUTE - 1);
    expect(isOverlayGone(host.state())).toBe(true);
    vi.advanceTimersByTime(1);
    expect(host.state()).toMatchObject({ behaviour: "walk", there: false });
  });
});
