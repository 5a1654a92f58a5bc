// The length ring of the Focus tab as plain arithmetic: where a pointer on the ring lands, what a
// key or a turn of the wheel does, and how much of the ring a length fills. The ring reads like a
// clock face: the top is zero, a full turn is the longest length, and clockwise is longer.

export interface RingRange {
  readonly min: number;
  readonly max: number;
  readonly step: number;
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

/** The nearest length of the range: a whole step, within min..max. */
export function snap(value: number, range: RingRange): number {
  if (!Number.isFinite(value)) return range.min;
  return clamp(Math.round(value / range.step) * range.step, range.min, range.max);
}

/** How much of the ring `value` fills, 0..1. */
export function ringFraction(value: number, range: RingRange): number {
  return clamp(value / range.max, 0, 1);
}

/**
 * The angle of a point seen from the ring's centre, in degrees clockwise from the top (0..360).
 * Screen coordinates: y grows downwards.
 */
export function angleOf(dx: number, dy: number): number {
  const degrees = (Math.atan2(dx, -dy) * 180) / Math.PI;
  return degrees < 0 ? degrees + 360 : degrees;
}

/**
 * The length under a pointer at `angle` while dragging from `previous`. Dragging past the top
 * would jump from the longest length to the shortest (or back) in one move; a pointer that
 * crosses the top stops at the end it came from instead, as a real dial would.
 */
export function valueAtAngle(angle: number, previous: number, range: RingRange): number {
  const raw = (clamp(angle, 0, 360) / 360) * range.max;
  if (Math.abs(raw - previous) > range.max / 2) return previous > range.max / 2 ? range.max : range.min;
  return snap(raw, range);
}

/** Steps a Page Up or Page Down moves: a quarter of an hour with the usual step of five. */
export const PAGE_STEPS = 3;

/** The length a key press leads to, or null for a key the ring doesn't use. */
export function valueAfterKey(key: string, value: number, range: RingRange): number | null {
  switch (key) {
    case "ArrowUp":
    case "ArrowRight":
      return snap(value + range.step, range);
    case "ArrowDown":
    case "ArrowLeft":
      return snap(value - range.step, range);
    case "PageUp":
      return snap(value + PAGE_STEPS * range.step, range);
    case "PageDown":
      return snap(value - PAGE_STEPS * range.step, range);
    case "Home":
      return range.min;
    case "End":
      return range.max;
    default:
      return null;
  }
}

/**
 * How far a wheel has to turn, in pixels, for one step. A mouse's notch is one step however far
 * the browser says it scrolls; a touchpad's many small movements add up to steps of this size.
 */
export const WHEEL_STEP_PX = 40;

/** The length of a line in CSS pixels, for wheel events that count in lines or pages. */
const LINE_PX = 16;
const PAGE_PX = 400;

export interface WheelTurn {
  readonly deltaY: number;
  /** 0 pixels, 1 lines, 2 pages, as WheelEvent.deltaMode says. */
  readonly deltaMode: number;
}

/**
 * What a turn of the wheel does to a length, given the movement not yet spent: at most one step
 * per event, up (away from the user) for longer. Returns the new length and what is left over.
 */
export function valueAfterWheel(turn: WheelTurn, pending: number, value: number, range: RingRange): { value: number; pending: number } {
  const scale = turn.deltaMode === 1 ? LINE_PX : turn.deltaMode === 2 ? PAGE_PX : 1;
  const total = pending + turn.deltaY * scale;
  if (Math.abs(total) < WHEEL_STEP_PX) return { value, pending: total };
  const direction = total < 0 ? 1 : -1;
  return { value: snap(value + direction * range.step, range), pending: 0 };
}
