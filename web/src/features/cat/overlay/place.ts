import { tuning } from "../../../tuning";
import { GROUND } from "../art/pose";
import { CAT_FRAME_PX } from "../director";

// Where the overlay cat goes on a screen, as plain geometry: screens mark their spots with a data
// attribute, and this turns a marked element's box into the point the cat's feet stand on. No
// DOM here beyond the shapes of boxes, so the rules are tested without a page.
//
// A spot is the middle of the cat's feet. On a top edge, a field, the tab bar or a seat the cat
// sits on the element's upper edge; in an empty area it sits on the area's floor. The cat's box
// always stays wholly inside the window sideways, so a spot near the side still shows all of it.

/** The attribute a screen puts on an element the cat may sit on: `data-cat-anchor="input:habit-name"`. */
export const ANCHOR_ATTRIBUTE = "data-cat-anchor";
/** Optional, 0..1: where along the element the cat sits; each kind has its own default. */
export const ANCHOR_X_ATTRIBUTE = "data-cat-x";

/** The height of the cat's frame box on screen, in CSS pixels: the 256-unit frame shrunk to this. */
export const OVERLAY_CAT_PX = 96;
/** How far down its box the cat's feet are: every posture stands on the frame's one ground line. */
export const FEET_AT = GROUND / CAT_FRAME_PX;
/** Space kept between the cat's box and the window's sides. */
export const SIDE_MARGIN_PX = 4;

/** The two ways off the screen, used as anchors for leaving. */
export const EDGE_LEFT = "edge:left";
export const EDGE_RIGHT = "edge:right";
export type Edge = typeof EDGE_LEFT | typeof EDGE_RIGHT;

export type Box = { readonly left: number; readonly top: number; readonly width: number; readonly height: number };
export type Size = { readonly width: number; readonly height: number };
export type Spot = { readonly x: number; readonly y: number };

/** The text before the first ":" of an anchor id. */
export function anchorKind(anchor: string): string {
  return anchor.split(":", 1)[0]!;
}

/**
 * Where along an element the cat sits by default. On a field or a card it keeps to the right,
 * away from the label or title that reads from the left; on the tab bar it takes the gap between
 * two tabs; elsewhere the middle.
 */
const DEFAULT_X: Readonly<Record<string, number>> = {
  input: 0.84,
  editor: 0.84,
  "top-edge": 0.82,
  "tab-bar": 0.66,
  "prop-seat": 0.5,
  empty: 0.5,
};
const MIDDLE = 0.5;

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The fraction given on the element, when it is a number in 0..1. */
export function anchorFraction(value: string | null): number | null {
  if (value === null || value.trim() === "") return null;
  const fraction = Number(value);
  return Number.isFinite(fraction) && fraction >= 0 && fraction <= 1 ? fraction : null;
}

/** The spot on an element's box for an anchor of `kind`. */
export function anchorSpot(kind: string, box: Box, fraction: number | null = null): Spot {
  const along = fraction ?? DEFAULT_X[kind] ?? MIDDLE;
  const x = box.left + along * box.width;
  return { x, y: kind === "empty" ? box.top + box.height : box.top };
}

/**
 * The top-left corner of the cat's box standing on `spot`, kept inside the window sideways (a
 * spot past the window's side, for leaving, is kept as it is).
 */
export function boxAt(spot: Spot, cat: Size, window: Size): Spot {
  const y = spot.y - cat.height * FEET_AT;
  if (spot.x < 0 || spot.x > window.width) return { x: spot.x - cat.width / 2, y };
  const left = clamp(spot.x - cat.width / 2, SIDE_MARGIN_PX, Math.max(SIDE_MARGIN_PX, window.width - cat.width - SIDE_MARGIN_PX));
  return { x: left, y };
}

/** The spot under the cat whose box's top-left corner is at `box`. */
export function feetOf(box: Spot, cat: Size): Spot {
  return { x: box.x + cat.width / 2, y: box.y + cat.height * FEET_AT };
}

/**
 * A spot the user can see the cat at: the whole cat inside the window, and not hidden behind the
 * top band of the title bar. A spot scrolled out of view is not one to walk to.
 */
export function isSpotShown(spot: Spot, cat: Size, window: Size, topInset = 0): boolean {
  return spot.y - cat.height * FEET_AT >= topInset && spot.y <= window.height;
}

/** The side of the window nearer to `x`. */
export function nearestEdge(x: number, window: Size): Edge {
  return x < window.width / 2 ? EDGE_LEFT : EDGE_RIGHT;
}

/** A spot just past the window's side at height `y`, where the cat is wholly out of sight. */
export function edgeSpot(edge: Edge, y: number, cat: Size, window: Size): Spot {
  return { x: edge === EDGE_LEFT ? -cat.width : window.width + cat.width, y };
}

/**
 * The spot by the user that a visit walks to: the middle of the window, a little below its
 * centre, where a cat coming over to say hello would sit in front of you.
 */
export function wanderSpot(window: Size): Spot {
  return { x: window.width / 2, y: window.height * WANDER_HEIGHT };
}
const WANDER_HEIGHT = 0.62;

/** How long a walk between two spots takes at the cat's walking speed. */
export function walkMs(from: Spot, to: Spot, speedPxPerSec: number = tuning.cat.walkSpeedPxPerSec): number {
  return (Math.hypot(to.x - from.x, to.y - from.y) / speedPxPerSec) * 1000;
}
