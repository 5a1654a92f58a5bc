import { createStore } from "jotai/vanilla";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CLOCK_REFRESH_MS, clockAtom, now, setNow, startClock, todayKeyAtom, type ClockHost } from "./clock";

const at = (month: number, day: number, hour: number, minute = 0) => new Date(2024, month - 1, day, hour, minute).getTime();

describe("now", () => {
  afterEach(() => {
    setNow(null);
    vi.useRealTimers();
  });

  it("returns a set time, follows a set function, and goes back to the system clock", () => {
    vi.useFakeTimers({ now: 42_000 });
    expect(now()).toBe(42_000);
    setNow(1_000);
    expect(now()).toBe(1_000);
    let time = 5;
    setNow(() => time);
    time = 7;
    expect(now()).toBe(7);
    setNow(null);
    expect(now()).toBe(42_000);
  });
});

describe("startClock", () => {
  let page: { window: EventTarget; document: EventTarget & { visibilityState: DocumentVisibilityState } };

  beforeEach(() => {
    vi.useFakeTimers({ now: at(3, 12, 3, 58) + 30_000 });
    page = { window: new EventTarget(), document: Object.assign(new EventTarget(), { visibilityState: "visible" as const }) };
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it("rolls the day over within a minute of 04:00", () => {
    const store = createStore();
    const stop = startClock(store, page satisfies ClockHost);
    expect(store.get(todayKeyAtom)).toBe("2024-03-11");

    vi.advanceTimersByTime(CLOCK_REFRESH_MS);
    expect(store.get(todayKeyAtom)).toBe("2024-03-11");
    vi.advanceTimersByTime(CLOCK_REFRESH_MS);
    expect(store.get(todayKeyAtom)).toBe("2024-03-12");
    stop();
  });

  it("refreshes on return to the foreground, not while hidden, and not after stopping", () => {
    const store = createStore();
    const stop = startClock(store, page);
    // The computer slept through the night: no timer fired, the wall clock moved on.
    vi.setSystemTime(at(3, 12, 9));

    page.document.visibilityState = "hidden";
    page.document.dispatchEvent(new Event("visibilitychange"));
    expect(store.get(todayKeyAtom)).toBe("2024-03-11");

    page.document.visibilityState = "visible";
    page.document.dispatchEvent(new Event("visibilitychange"));
    expect(store.get(clockAtom)).toBe(at(3, 12, 9));

    vi.setSystemTime(at(3, 12, 10));
    page.window.dispatchEvent(new Event("focus"));
    expect(store.get(clockAtom)).toBe(at(3, 12, 10));

    stop();
    vi.setSystemTime(at(3, 13, 10));
    page.window.dispatchEvent(new Event("focus"));
    page.document.dispatchEvent(new Event("visibilitychange"));
    vi.advanceTimersByTime(10 * CLOCK_REFRESH_MS);
    expect(store.get(clockAtom)).toBe(at(3, 12, 10));
  });

  it("keeps no timer while the page is hidden and catches up on return", () => {
    const store = createStore();
    const stop = startClock(store, page);
    expect(vi.getTimerCount()).toBe(1);

    page.document.visibilityState = "hidden";
    page.document.dispatchEvent(new Event("visibilitychange"));
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(30 * CLOCK_REFRESH_MS);
    expect(store.get(todayKeyAtom)).toBe("2024-03-11");

    page.document.visibilityState = "visible";
    page.document.dispatchEvent(new Event("visibilitychange"));
    const back = Date.now();
    expect(store.get(clockAtom)).toBe(back);
    expect(store.get(todayKeyAtom)).toBe("2024-03-12");
    // Shown twice in a row (focus and visibility arrive together) still leaves one timer.
    page.document.dispatchEvent(new Event("visibilitychange"));
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(CLOCK_REFRESH_MS);
    expect(store.get(clockAtom)).toBe(back + CLOCK_REFRESH_MS);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts without a timer when the page opens hidden", () => {
    page.document.visibilityState = "hidden";
    const store = createStore();
    const stop = startClock(store, page);
    expect(store.get(clockAtom)).toBe(Date.now());
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });
});
