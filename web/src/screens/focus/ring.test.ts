import { describe, expect, it } from "vitest";
import { nextTickIn } from "./clock";
import { angleOf, ringFraction, snap, valueAfterKey, valueAfterWheel, valueAtAngle, type RingRange } from "./ring";

const SINGLE: RingRange = { min: 5, max: 120, step: 5 };
const ROUND: RingRange = { min: 15, max: 60, step: 5 };

describe("the length ring", () => {
  it.each([
    // [dx, dy] from the centre, y downwards → degrees clockwise from the top
    [0, -10, 0],
    [10, 0, 90],
    [0, 10, 180],
    [-10, 0, 270],
    [-10, -10, 315],
  ])("reads the point (%d, %d) as %d°", (dx, dy, degrees) => {
    expect(angleOf(dx, dy)).toBeCloseTo(degrees, 6);
  });

  it.each([
    // range, angle, previous value → value
    [SINGLE, 90, 25, 30],
    [SINGLE, 88, 25, 30], // 29.3 minutes snaps to the step of 5
    [SINGLE, 5, 10, 5], // never below the shortest
    [SINGLE, 180, 55, 60],
    [ROUND, 90, 20, 15],
    [ROUND, 180, 25, 30],
    [ROUND, 359, 60, 60],
    // Crossing the top stops at the end the pointer came from, instead of jumping round.
    [SINGLE, 3, 115, 120],
    [SINGLE, 357, 10, 5],
    [ROUND, 10, 55, 60],
  ])("puts a drag (case %#) on the right length", (range, angle, previous, value) => {
    expect(valueAtAngle(angle, previous, range)).toBe(value);
  });

  it.each([
    ["ArrowUp", 25, 30],
    ["ArrowRight", 25, 30],
    ["ArrowDown", 25, 20],
    ["ArrowLeft", 5, 5],
    ["ArrowUp", 120, 120],
    ["PageUp", 25, 40],
    ["PageDown", 10, 5],
    ["Home", 60, 5],
    ["End", 60, 120],
    ["Enter", 60, null],
    ["a", 60, null],
  ])("turns %s from %d into %j", (key, value, next) => {
    expect(valueAfterKey(key, value, SINGLE)).toBe(next);
  });

  it("takes one step per notch of a mouse wheel, and adds up a touchpad's small movements", () => {
    // A notch is 100 px in one browser and 3 lines in another: one step either way.
    expect(valueAfterWheel({ deltaY: -100, deltaMode: 0 }, 0, 25, SINGLE)).toEqual({ value: 30, pending: 0 });
    expect(valueAfterWheel({ deltaY: 3, deltaMode: 1 }, 0, 25, SINGLE)).toEqual({ value: 20, pending: 0 });
    let state = { value: 25, pending: 0 };
    const seen: number[] = [];
    for (let i = 0; i < 10; i++) {
      state = valueAfterWheel({ deltaY: -10, deltaMode: 0 }, state.pending, state.value, SINGLE);
      seen.push(state.value);
    }
    expect(seen).toEqual([25, 25, 25, 30, 30, 30, 30, 35, 35, 35]);
    // The wheel stops at the ends.
    expect(valueAfterWheel({ deltaY: -100, deltaMode: 0 }, 0, 60, ROUND).value).toBe(60);
  });

  it("fills the ring as a share of the longest length, and snaps stray lengths to the steps", () => {
    expect(ringFraction(120, SINGLE)).toBe(1);
    expect(ringFraction(30, SINGLE)).toBe(0.25);
    expect(ringFraction(15, ROUND)).toBe(0.25);
    expect([snap(27, SINGLE), snap(1, SINGLE), snap(500, SINGLE), snap(Number.NaN, ROUND)]).toEqual([25, 5, 120, 15]);
  });
});

describe("the session clock's ticks", () => {
  it.each([
    // now, the moment counted down to → ms until the shown second changes
    [1_000, 25 * 60_000, 1_000],
    [1_000.5, 25 * 60_000, 999.5],
    [10_400, 60_000, 600], // counting to a whole second, the clock changes on whole seconds
    [10_000, 60_400, 400], // counting to .400 of a second, it changes at .400
    [70_000, 60_400, 400], // past the end too: the ticks keep their phase
  ])("at %d, counting to %d, waits %d ms", (t, anchor, wait) => {
    expect(nextTickIn(t, anchor)).toBeCloseTo(wait, 6);
  });
});
