import { OVERLAY_ANIMATIONS } from "../art";
import type { OverlayBehaviour, OverlayState } from "../overlayMachine";

// What the overlay cat looks like while it does each thing: the animation its canvas plays and
// whether it loops. The walk cycle plays only while the cat is on its way somewhere; once it is
// there, it settles into the behaviour's own animation.

export type OverlayLook = {
  readonly animation: string;
  readonly loop: boolean;
  /** The last frame played, when not the animation's own last. */
  readonly lastFrame?: number;
  /** The cat is on its way (walking, visiting, leaving, dashing off). */
  readonly moving: boolean;
};

const LOOPS: Readonly<Partial<Record<OverlayBehaviour, string>>> = {
  idle: "side_idle",
  sleep: "sleep_idle",
  groom: "groom",
  play: "play",
  "look-at-user": "sit_look",
  // On a field, the tab bar or a seat the cat tucks its paws in: a loaf rests on an edge.
  "sit-in-ui-container": "loaf_open",
  "sit-on-prop": "loaf_open",
};

/**
 * A shoo starts with the first frames of the startle (the jump and the arched back), and the
 * rest of its short time is the dash away.
 */
export const SHOO_STARTLE_FRAMES = 4;
export const SHOO_STARTLE_MS = (SHOO_STARTLE_FRAMES / OVERLAY_ANIMATIONS.startle.fps) * 1000;

/**
 * The look of `state`; `dashing` says that a shoo's startle has played and the dash is under
 * way. A plain sit faces the user or sits in profile, taking turns from one sit to the next so
 * that two sits in a row look different.
 */
export function overlayLook(state: OverlayState, dashing = false): OverlayLook {
  const { behaviour, there } = state;
  if (behaviour === "shoo") {
    if (there) return { animation: "side_idle", loop: true, moving: false };
    return dashing
      ? { animation: "walk", loop: true, moving: true }
      : { animation: "startle", loop: false, lastFrame: SHOO_STARTLE_FRAMES - 1, moving: false };
  }
  if (!there && (behaviour === "walk" || behaviour === "wander" || behaviour === "exit")) {
    return { animation: "walk", loop: true, moving: true };
  }
  // Stopped on its way by a tap or a stroke, the cat looks up where it stands.
  if (behaviour === "look-at-user") return { animation: "sit_look", loop: true, moving: false };
  if (behaviour === "stretch") return { animation: "stretch_side", loop: false, moving: false };
  if (behaviour === "sit") return { animation: Math.floor(state.since / 1000) % 2 === 0 ? "sit_idle" : "side_idle", loop: true, moving: false };
  return { animation: LOOPS[behaviour] ?? "side_idle", loop: true, moving: false };
}
