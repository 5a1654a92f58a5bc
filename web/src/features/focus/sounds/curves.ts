// The gain curves of the sound engine, as plain functions of time, so that the engine, the audio
// backend and the tests agree on one shape.
//
// A seam crossfades two players with equal power: the incoming one rises along sin(p·π/2) while
// the outgoing one falls along cos(p·π/2), so the sum of their squares stays 1 and uncorrelated
// sounds (two passes of rain, two pieces of music) keep their loudness all the way through.

/** How many points describe a curve handed to the audio backend, which joins them with lines. */
export const CURVE_POINTS = 64;

/**
 * A planned gain: `values[0]` until `at`, then `values` spread evenly over `durationMs`, then the
 * last value for good. A single value is a constant.
 */
export interface GainPlan {
  readonly values: readonly number[];
  /** On the output's clock, in milliseconds. */
  readonly at: number;
  readonly durationMs: number;
}

export function constant(value: number, at: number): GainPlan {
  return { values: [value], at, durationMs: 0 };
}

/** A straight ramp from `from` to `to`. */
export function ramp(from: number, to: number, at: number, durationMs: number): GainPlan {
  return { values: [from, to], at, durationMs };
}

/** The value a plan gives at `time`, joining its points with straight lines. */
export function valueAt(plan: GainPlan, time: number): number {
  const { values, at, durationMs } = plan;
  const last = values.length - 1;
  if (time <= at || last === 0) return values[0] ?? 0;
  if (time >= at + durationMs) return values[last] ?? 0;
  const position = ((time - at) / durationMs) * last;
  const index = Math.floor(position);
  const a = values[index] ?? 0;
  const b = values[index + 1] ?? a;
  return a + (b - a) * (position - index);
}

export function incomingGain(progress: number): number {
  return Math.sin((clampUnit(progress) * Math.PI) / 2);
}

/** The outgoing player never rises: one that was still fading in keeps its lower gain. */
export function outgoingGain(progress: number, from: number): number {
  return Math.min(from, Math.cos((clampUnit(progress) * Math.PI) / 2));
}

function clampUnit(value: number): number {
  return Math.max(0, Math.min(1, value));
}

function sampled(shape: (progress: number) => number): number[] {
  return Array.from({ length: CURVE_POINTS }, (_, index) => shape(index / (CURVE_POINTS - 1)));
}

/** The two plans of a seam that starts at `at`; `outgoingFrom` is the outgoing player's gain then. */
export function seamPlans(at: number, durationMs: number, outgoingFrom: number): { incoming: GainPlan; outgoing: GainPlan } {
  return {
    incoming: { values: sampled(incomingGain), at, durationMs },
    outgoing: { values: sampled((progress) => outgoingGain(progress, outgoingFrom)), at, durationMs },
  };
}
