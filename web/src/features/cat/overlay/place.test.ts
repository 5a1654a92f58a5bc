import { describe, expect, it } from "vitest";
import {
  anchorFraction,
  anchorSpot,
  boxAt,
  EDGE_LEFT,
  EDGE_RIGHT,
  edgeSpot,
  FEET_AT,
  feetOf,
  isSpotShown,
  nearestEdge,
  SIDE_MARGIN_PX,
  walkMs,
} from "./place";
import { overlayScopeFor } from "./scope";

// Where the cat sits on a marked element, that it stays whole inside the window, which screens
// it walks over, and how long its walks take.

const WINDOW = { width: 440, height: 840 };
const CAT = { width: 88, height: 88 };
const FIELD = { left: 20, top: 300, width: 400, height: 48 };

describe("overlay cat: spots on marked elements", () => {
  it.each([
    // kind, fraction given, expected spot
    ["input", null, { x: 20 + 0.84 * 400, y: 300 }],
    ["top-edge", null, { x: 20 + 0.82 * 400, y: 300 }],
    ["tab-bar", null, { x: 20 + 0.66 * 400, y: 300 }],
    ["empty", null, { x: 220, y: 348 }],
    ["spot", null, { x: 220, y: 300 }],
    ["input", 0.25, { x: 120, y: 300 }],
  ] as const)("a %s anchor (x %s) puts the feet at %o", (kind, fraction, spot) => {
    expect(anchorSpot(kind, FIELD, fraction)).toEqual(spot);
  });

  it.each([
    ["0.3", 0.3],
    ["0", 0],
    ["1", 1],
    ["1.5", null],
    ["-0.1", null],
    ["left", null],
    ["", null],
    [null, null],
  ] as const)("reads the element's fraction %o as %o", (text, fraction) => {
    expect(anchorFraction(text)).toBe(fraction);
  });

  it.each([
    [{ x: 2, y: 300 }, SIDE_MARGIN_PX],
    [{ x: 438, y: 300 }, 440 - 88 - SIDE_MARGIN_PX],
    [{ x: 200, y: 300 }, 156],
    // Past the side, to leave: not pulled back in.
    [{ x: -88, y: 300 }, -132],
  ])("keeps the cat's box whole inside the window for feet at %o", (spot, left) => {
    const box = boxAt(spot, CAT, WINDOW);
    expect(box).toEqual({ x: left, y: spot.y - 88 * FEET_AT });
    // The feet stand on the spot's line whatever the posture, as every frame shares one ground line.
    expect(feetOf(box, CAT).y).toBeCloseTo(spot.y);
  });

  it.each([
    [{ x: 200, y: 300 }, 0, true],
    [{ x: 200, y: 88 * FEET_AT - 1 }, 0, false],
    [{ x: 200, y: 110 }, 40, false],
    [{ x: 200, y: 840 }, 0, true],
    [{ x: 200, y: 900 }, 0, false],
  ])("a spot at %o (top band %d) is shown: %s", (spot, inset, shown) => {
    expect(isSpotShown(spot, CAT, WINDOW, inset)).toBe(shown);
  });

  it("leaves by the nearer side, wholly out of sight", () => {
    expect(nearestEdge(100, WINDOW)).toBe(EDGE_LEFT);
    expect(nearestEdge(300, WINDOW)).toBe(EDGE_RIGHT);
    expect(edgeSpot(EDGE_LEFT, 300, CAT, WINDOW).x + CAT.width / 2).toBeLessThanOrEqual(0);
    expect(edgeSpot(EDGE_RIGHT, 300, CAT, WINDOW).x - CAT.width / 2).toBeGreaterThanOrEqual(WINDOW.width);
    expect(edgeSpot(EDGE_RIGHT, 300, CAT, WINDOW).y).toBe(300);
  });

  it("walks at its speed: 120 px take a second, along the diagonal too", () => {
    expect(walkMs({ x: 0, y: 0 }, { x: 120, y: 0 })).toBeCloseTo(1_000);
    expect(walkMs({ x: 0, y: 0 }, { x: 72, y: 96 })).toBeCloseTo(1_000);
  });
});

describe("overlay cat: the screens it walks over", () => {
  it.each([
    ["/", false, "none"],
    ["/focus", false, "screen"],
    ["/focus/", false, "screen"],
    ["/progress", false, "screen"],
    ["/you", false, "screen"],
    ["/you/cat", false, "screen"],
    ["/you/settings", false, "screen"],
    ["/archive", false, "screen"],
    ["/habit/h-1", false, "sheet"],
    ["/habit/new", false, "sheet"],
    ["/welcome", false, "none"],
    ["/onboarding", false, "none"],
    ["/keepsakes", false, "none"],
    ["/share", false, "none"],
    ["/you/pair", false, "none"],
    ["/add/mika", false, "none"],
    ["/group/g-1", false, "none"],
    ["/lock/start", false, "none"],
    ["/", true, "session"],
    ["/progress", true, "session"],
  ] as const)("%s (session layer %s): %s", (path, session, scope) => {
    expect(overlayScopeFor(path, session)).toBe(scope);
  });
});
