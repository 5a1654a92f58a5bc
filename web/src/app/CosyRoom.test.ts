// @vitest-environment happy-dom
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BREATH_EVERY_MS, BREATH_MS, CosyRoom, MOTION_MS, restingPose, STEP_MS } from "./CosyRoom";

// The scene's motion must cost nothing while nobody can see it: these render the real component
// with fake timers and watch which timers it leaves pending and what it writes to its layers.

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let visibility: DocumentVisibilityState = "visible";
let lessMotion = false;
let root: Root | undefined;
let host: HTMLElement;

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

function render() {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(createElement(CosyRoom, { label: "A cat asleep" })));
}

function layers() {
  const cat = host.querySelector<SVGSVGElement>(".cosy-room__cat")!;
  const zs = [...host.querySelectorAll<SVGSVGElement>(".cosy-room__z")];
  return { cat, zs, styles: () => [cat.style.transform, ...zs.flatMap((z) => [z.style.opacity, z.style.transform])].join("|") };
}

beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
  lessMotion = false;
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  vi.stubGlobal("matchMedia", (query: string) =>
    Object.assign(new EventTarget(), { matches: query.includes("reduced-motion") && lessMotion, media: query }),
  );
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  host?.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("CosyRoom", () => {
  it("names the picture once and hides its layers from assistive technology", () => {
    render();
    expect(host.querySelectorAll('[role="img"]')).toHaveLength(1);
    expect(host.querySelector('[role="img"]')!.getAttribute("aria-label")).toBe("A cat asleep");
    expect([...host.querySelectorAll("svg")].every((svg) => svg.getAttribute("aria-hidden") === "true")).toBe(true);
  });

  it("takes an occasional breath in a few steps while shown, and is still in between", () => {
    render();
    const { styles } = layers();
    let writes = 0;
    let last = styles();
    const changes: number[] = [];
    for (let t = 0; t < 2 * BREATH_EVERY_MS; t += 50) {
      act(() => vi.advanceTimersByTime(50));
      if (styles() !== last) {
        writes += 1;
        changes.push(t % BREATH_EVERY_MS);
        last = styles();
      }
    }
    // Each breath moves the layers, no more often than once a step, and all within the breath.
    const perBreath = writes / 2;
    expect(perBreath).toBeGreaterThan(3);
    expect(perBreath).toBeLessThanOrEqual(Math.ceil(MOTION_MS / STEP_MS) + 1);
    expect(changes.every((t) => t <= MOTION_MS + STEP_MS)).toBe(true);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("leaves no timer pending and draws nothing while the page is hidden, and picks up on return", () => {
    render();
    const { styles } = layers();
    setVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    const frozen = styles();
    act(() => vi.advanceTimersByTime(BREATH_MS));
    expect(styles()).toBe(frozen);

    setVisibility("visible");
    expect(vi.getTimerCount()).toBe(1);
    const before = styles();
    // Into the middle of the next breath.
    act(() => vi.advanceTimersByTime(BREATH_EVERY_MS - BREATH_MS / 2));
    expect(styles()).not.toBe(before);
    expect(layers().cat.style.transform).toBe(restingPose(Math.floor(BREATH_MS / 2 / STEP_MS) * STEP_MS).cat);
  });

  it("does not start while hidden and stops on unmount", () => {
    visibility = "hidden";
    render();
    expect(vi.getTimerCount()).toBe(0);
    setVisibility("visible");
    expect(vi.getTimerCount()).toBe(1);
    act(() => root!.unmount());
    root = undefined;
    expect(vi.getTimerCount()).toBe(0);
  });

  it("holds the resting pose with no timer for people who ask for less motion", () => {
    lessMotion = true;
    render();
    const { cat, zs } = layers();
    expect(vi.getTimerCount()).toBe(0);
    const rest = restingPose(0);
    expect(cat.style.transform).toBe(rest.cat);
    expect(zs.map((z) => z.style.opacity)).toEqual(rest.zs.map((z) => z.opacity));
  });

  it("rests at the loop's ends, swells halfway, and lifts each z later than the one below", () => {
    const rest = restingPose(0);
    expect(restingPose(MOTION_MS)).toEqual(rest);
    expect(restingPose(BREATH_MS + 400)).not.toEqual(rest);
    expect(rest.cat).toBe("scale(1.0000, 1.0000)");
    expect(restingPose(BREATH_MS / 2).cat).toBe("scale(1.0120, 1.0350)");
    const zOpacities = restingPose(BREATH_MS / 2).zs.map((z) => Number(z.opacity));
    expect(zOpacities[0]).toBe(1);
    expect(zOpacities[0]).toBeGreaterThan(zOpacities[1]!);
    expect(zOpacities[1]).toBeGreaterThan(zOpacities[2]!);
  });
});
