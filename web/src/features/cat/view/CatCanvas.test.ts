// @vitest-environment happy-dom
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CatCanvas, framePosition, type CatCanvasProps } from "./CatCanvas";
import { stubCanvas } from "./testing";

// The canvas is where the cat's cost is: these render the real component with fake timers, a
// recording 2-D context and a counting Path2D, and check which timers it leaves and what it paints.

vi.mock("../art", () => ({
  // The head turn holds its pose from frame 3 on, as the art's turns do.
  catFrame: (_coat: string, animation: string, frame: number) => ({
    width: 256,
    height: 256,
    shapes: [
      { d: `M0 0h${(animation === "side_look_left_in" ? Math.min(frame, 3) : frame) + 1}v1z`, fill: "#123456" },
      { d: "M1 1h2", fill: "none", stroke: "#000", strokeWidth: 2 },
    ],
  }),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let visibility: DocumentVisibilityState = "visible";
let root: Root | undefined;
let host: HTMLElement;
let painted: number[];
let parsed: string[];

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

function render(props: Partial<CatCanvasProps> = {}) {
  const all: CatCanvasProps = { coat: "classical", animation: "side_idle", loop: true, startedAt: performance.now(), ...props };
  if (!root) {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  }
  act(() => root!.render(createElement(CatCanvas, all)));
  return all;
}

beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
  painted = [];
  parsed = [];
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  // The frame's first shape carries its index in its width, so each paint says which frame it was.
  stubCanvas({
    path: (d) => parsed.push(d),
    fill: (path) => {
      const width = /h(\d+)/.exec(path.d);
      if (width) painted.push(Number(width[1]) - 1);
    },
  });
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  host?.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("framePosition", () => {
  it.each([
    // fps, first, last, loop, elapsed → frame, ended, next change in
    [7, 0, 11, true, 0, 0, false, 143],
    [7, 0, 11, true, 1000, 7, false, 143],
    [7, 0, 11, true, 12_000 / 7 + 1, 0, false, 142],
    [7, 12, 23, false, 500, 15, false, 72],
    [7, 12, 23, false, 12_000 / 7, 23, true, null],
    [5, 3, 3, false, 199, 3, false, 1],
    [3, 0, 11, false, -50, 0, false, 334],
  ] as const)("at %i fps, frames %i–%i, loop %s, %f ms in: frame %i", (fps, first, last, loop, elapsed, frame, ended, next) => {
    expect(framePosition(fps, first, last, loop, elapsed)).toEqual({ frame, ended, nextChangeInMs: next });
  });
});

describe("CatCanvas", () => {
  it("paints each frame once, on one timer at the animation's rate", () => {
    render({ animation: "side_idle" });
    expect(painted).toEqual([0]);
    expect(vi.getTimerCount()).toBe(1);
    // Two loops of a 12-frame animation at 7 fps, looked at far more often than it changes.
    for (let i = 0; i < 120; i += 1) act(() => vi.advanceTimersByTime(12_000 / 7 / 60));
    act(() => vi.advanceTimersByTime(70));
    expect(painted).toEqual([...Array(12).keys(), ...Array(12).keys(), 0]);
    expect(vi.getTimerCount()).toBe(1);
    // Paths were made for this step's twelve frames only, and not again on the second loop.
    expect(new Set(parsed.filter((d) => d.startsWith("M0"))).size).toBe(12);
    expect(parsed.length).toBe(24);
  });

  it("paints a held pose once, and the next step's first frame as usual", () => {
    const onEnd = vi.fn();
    render({ animation: "side_look_left_in", loop: false, onEnd });
    act(() => vi.advanceTimersByTime(12_000 / 7 + 1));
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(painted).toEqual([0, 1, 2, 3]);
    // The same canvas goes on with the next step, which starts from a pose of its own.
    render({ animation: "side_idle", startedAt: performance.now() });
    expect(painted).toEqual([0, 1, 2, 3, 0]);
    // A held pose that does match what is shown (frame 3 of the turn after the idle's frame 3).
    act(() => vi.advanceTimersByTime(3 * (1000 / 7) + 1));
    expect(painted.at(-1)).toBe(3);
    const before = painted.length;
    render({ animation: "side_look_left_in", firstFrame: 3, loop: false, startedAt: performance.now() });
    expect(painted.length).toBe(before);
  });

  it("with a hidden page no cat timer is pending and nothing is drawn, and it resumes where the clock says", () => {
    render({ animation: "side_idle" });
    setVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    const before = painted.length;
    act(() => vi.advanceTimersByTime(10_000));
    expect(painted.length).toBe(before);
    expect(vi.getTimerCount()).toBe(0);

    setVisibility("visible");
    // 10 s at 7 fps is 70 frames in: frame 70 mod 12 of the loop.
    expect(painted.at(-1)).toBe(70 % 12);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("does not start while hidden, and a step that ran out while hidden ends on return", () => {
    visibility = "hidden";
    const onEnd = vi.fn();
    render({ animation: "trans_side_to_stand", loop: false, onEnd });
    expect(painted).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(5_000));
    expect(onEnd).not.toHaveBeenCalled();
    setVisibility("visible");
    expect(painted).toEqual([4]);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("plays a step once and ends it at its last frame's end, with no timer left", () => {
    const onEnd = vi.fn();
    render({ animation: "sleep_idle", firstFrame: 12, lastFrame: 23, loop: false, onEnd });
    act(() => vi.advanceTimersByTime(12 * 200 - 1));
    expect(onEnd).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(painted).toEqual([...Array(12).keys()].map((i) => 12 + i));
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(5_000));
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it("plays the overlay's own animations at their own frame counts and rates", () => {
    // The walk cycle: 12 frames at 10 fps, round and round.
    render({ animation: "walk" });
    act(() => vi.advanceTimersByTime(1_200));
    expect(painted).toEqual([...Array(12).keys(), 0]);
    act(() => root?.unmount());
    root = undefined;
    // The startle: 8 frames at 12 fps, once.
    painted = [];
    const onEnd = vi.fn();
    render({ animation: "startle", loop: false, onEnd });
    act(() => vi.advanceTimersByTime(660));
    expect(onEnd).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(10));
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(painted).toEqual([...Array(8).keys()]);
  });

  it("holds its frame with no timer while paused, and goes on from the clock when let go", () => {
    const props = render({ animation: "side_idle" });
    act(() => vi.advanceTimersByTime(3 * (1000 / 7) + 1));
    render({ ...props, paused: true });
    expect(vi.getTimerCount()).toBe(0);
    const held = painted.length;
    act(() => vi.advanceTimersByTime(2_050));
    expect(painted.length).toBe(held);
    render({ ...props, paused: false });
    expect(vi.getTimerCount()).toBe(1);
    expect(painted.at(-1)).toBe(Math.floor((3 * (1000 / 7) + 2_050) / (1000 / 7)) % 12);
  });

  it("stops on unmount", () => {
    render();
    act(() => root!.unmount());
    root = undefined;
    expect(vi.getTimerCount()).toBe(0);
  });
});
