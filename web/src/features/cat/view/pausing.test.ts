// @vitest-environment happy-dom
import { Provider } from "jotai";
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshStores } from "../../habits/testing";
import type { AppJotaiStore } from "../../../app/store";
import { sayLine } from "./catLine";
import { roomDirectorAtom, startCatLife } from "./catLife";
import { CatBubble } from "./CatBubble";
import { drawnInBed, RoomCat } from "./RoomCat";
import { stubCanvas } from "./testing";

// The whole cat on Home (the room cat with its director, its speech bubble and the cat's life
// service) against fake timers, a recording canvas and a page whose visibility and scroll the
// test sets: nobody looking means no timer and no drawing.

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const MINUTE = 60_000;
const MORNING = new Date("2026-03-11T09:30:00").getTime();

let visibility: DocumentVisibilityState = "visible";
let paints = 0;
let root: Root | undefined;
let host: HTMLElement;
let stopLife: (() => void) | undefined;
let store: AppJotaiStore;
const observers: { callback: IntersectionObserverCallback }[] = [];

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

function scrollRoom(intersecting: boolean) {
  act(() => {
    for (const observer of observers) observer.callback([{ isIntersecting: intersecting } as IntersectionObserverEntry], {} as IntersectionObserver);
  });
}

function start() {
  store = freshStores();
  stopLife = startCatLife(store);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(createElement(Provider, { store }, createElement(RoomCat), createElement(CatBubble))));
}

function posture(): string | null {
  return host.querySelector(".room-cat")!.getAttribute("data-posture");
}

beforeEach(() => {
  vi.useFakeTimers({ now: MORNING });
  visibility = "visible";
  paints = 0;
  observers.length = 0;
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(readonly callback: IntersectionObserverCallback) {
        observers.push(this);
      }
      observe() {}
      disconnect() {}
    },
  );
  stubCanvas({ fill: () => void (paints += 1) });
});

afterEach(() => {
  act(() => root?.unmount());
  stopLife?.();
  root = undefined;
  stopLife = undefined;
  host?.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("pausing", () => {
  it("with a hidden page no cat timer is pending and nothing is drawn", () => {
    start();
    act(() => vi.advanceTimersByTime(5_000));
    expect(paints).toBeGreaterThan(0);
    act(() => sayLine(store, "cat.line.purr", undefined, Date.now()));
    expect(host.querySelector(".cat-bubble")?.textContent).toBe("prrr");

    setVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    const drawn = paints;
    act(() => vi.advanceTimersByTime(10 * MINUTE));
    expect(paints).toBe(drawn);
    expect(vi.getTimerCount()).toBe(0);

    // Shown again: the cat left alone all this while is found asleep, and the line is gone.
    setVisibility("visible");
    expect(posture()).toBe("sleep");
    expect(host.querySelector(".cat-bubble")).toBeNull();
    expect(paints).toBeGreaterThan(drawn);
    expect(vi.getTimerCount()).toBeGreaterThan(0);
  });

  it("draws nothing while the room is scrolled out of view, and keeps only the minute tick", () => {
    start();
    act(() => vi.advanceTimersByTime(2_000));
    scrollRoom(false);
    const drawn = paints;
    act(() => vi.advanceTimersByTime(30_000));
    expect(paints).toBe(drawn);
    expect(vi.getTimerCount()).toBe(1);
    scrollRoom(true);
    act(() => vi.advanceTimersByTime(1_000));
    expect(paints).toBeGreaterThan(drawn);
  });

  it("does not start a cat on a page that opens hidden", () => {
    visibility = "hidden";
    start();
    act(() => vi.advanceTimersByTime(MINUTE));
    expect(paints).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("the bed", () => {
  it.each([
    ["sleep_idle", true],
    ["sleep_peek", true],
    ["sleep_tail_short", true],
    ["trans_rest_to_sleep", true],
    ["trans_sleep_to_rest", true],
    ["loaf_rest", false],
    ["rest_to_loaf", false],
    ["side_idle", false],
    ["stretch_side", false],
    [undefined, false],
  ] as const)("%s is drawn in the bed: %s", (animation, inBed) => {
    expect(drawnInBed(animation)).toBe(inBed);
  });

  it("stays over the cat through the whole wake from sleep, and goes once it is out", () => {
    start();
    setVisibility("hidden");
    act(() => vi.advanceTimersByTime(10 * MINUTE));
    setVisibility("visible");
    expect(posture()).toBe("sleep");
    const director = store.get(roomDirectorAtom);
    // Something good happened: the whole wake chain, from a peek to standing up.
    act(() => director.cheer(Date.now()));

    const seen = new Map<string, boolean[]>();
    for (let t = 0; t < 20_000; t += 50) {
      act(() => vi.advanceTimersByTime(50));
      const cat = host.querySelector(".room-cat")!;
      const animation = cat.getAttribute("data-animation")!;
      const bed = cat.querySelector(".room-cat__bed") !== null;
      seen.set(animation, [...(seen.get(animation) ?? []), bed]);
    }
    expect([...seen.keys()].slice(0, 4)).toEqual(["sleep_peek", "trans_sleep_to_rest", "rest_to_loaf", "loaf_open_blink"]);
    for (const [animation, beds] of seen) {
      // A cross-fade out of a step in bed keeps the bed until the fade is over.
      const expected = drawnInBed(animation);
      if (expected) expect(beds.every(Boolean), animation).toBe(true);
      else expect(beds.filter(Boolean).length, animation).toBeLessThanOrEqual(8);
    }
    expect(posture()).toBe("side");
  });
});
