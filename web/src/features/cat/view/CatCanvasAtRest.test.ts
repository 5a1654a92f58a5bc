// @vitest-environment happy-dom
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANIMATIONS } from "../director";
import { CatCanvas } from "./CatCanvas";
import { stubCanvas } from "./testing";

// The resting loops with the real drawing: the canvas must stay untouched while the breath holds,
// since at rest that is most of what the Home page costs.

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLElement;
let paints: number;

beforeEach(() => {
  vi.useFakeTimers();
  paints = 0;
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => "visible");
  stubCanvas({ clear: () => void (paints += 1) });
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  host?.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("CatCanvas at rest", () => {
  // Paints allowed over two loops: the breath's held steps (four a beat) and the first frame,
  // plus, in sit_idle, the blink its loop carries (four frames of moving lids).
  it.each([
    ["side_idle", 9],
    ["loaf_open", 9],
    ["loaf_closed", 9],
    ["loaf_rest", 9],
    ["stand_idle", 9],
    ["sleep_idle", 17],
    ["sit_idle", 25],
  ] as const)("%s paints at most %i times over two loops", (animation, limit) => {
    const info = ANIMATIONS[animation]!;
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(createElement(CatCanvas, { coat: "classical", animation, loop: true, startedAt: performance.now() })));
    const frameMs = 1000 / info.fps;
    for (let i = 0; i < 2 * info.frames; i += 1) act(() => vi.advanceTimersByTime(frameMs));
    expect(paints).toBeGreaterThan(1);
    expect(paints).toBeLessThanOrEqual(limit);
  });
});
