// The resting poses every animation starts from, ends on or holds, and the head poses of the
// profile. The drawing faces right; all postures stand on GROUND.

import { GROUND, withPose, mixPose, type Leg, type Pose } from "./pose";

const hidden: Leg = { hx: 128, hy: 200, px: 128, py: GROUND, w: 0 };

/** Sitting in profile, the head turned three-quarters towards the viewer. */
export const SIDE: Pose = {
  body: { x: 112, y: 176, rx: 46, ry: GROUND - 176, top: 16, flat: 0.5 },
  chest: { x: 138, y: 184, rx: 19, ry: 34 },
  haunch: { x: 96, y: 200, r: 32 },
  head: { x: 148, y: 104, r: 50, rot: 0, turn: 0.45, up: 0 },
  ears: { left: 0, right: 0, fold: 0 },
  eyes: { open: 1, happy: 0 },
  mouth: { kind: "closed", open: 0 },
  tail: { x: 78, y: 222, angle: 4, bend: -14, curl: -34, len: 112, w: 17, front: 0 },
  over: 0,
  legs: {
    fn: { hx: 140, hy: 178, px: 146, py: GROUND, w: 19 },
    ff: { hx: 130, hy: 178, px: 130, py: GROUND, w: 17 },
    bn: { hx: 104, hy: 224, px: 120, py: GROUND, w: 18 },
    bf: hidden,
  },
};

/** Sitting and facing the viewer. */
export const FRONT: Pose = {
  body: { x: 128, y: 174, rx: 46, ry: GROUND - 174, top: 0, flat: 0.6 },
  chest: { x: 128, y: 172, rx: 25, ry: 34 },
  haunch: { x: 128, y: 208, r: 0 },
  head: { x: 128, y: 100, r: 52, rot: 0, turn: 0, up: 0 },
  ears: { left: 0, right: 0, fold: 0 },
  eyes: { open: 1, happy: 0 },
  mouth: { kind: "closed", open: 0 },
  tail: { x: 158, y: 222, angle: 10, bend: -60, curl: -40, len: 58, w: 17, front: 1 },
  over: 0,
  legs: {
    // Both forelegs face the viewer, so both are drawn in the near colours.
    fn: { hx: 139, hy: 192, px: 140, py: GROUND, w: 21 },
    ff: { hx: 128, hy: 190, px: 128, py: GROUND, w: 0 },
    bn: { hx: 117, hy: 192, px: 116, py: GROUND, w: 21 },
    bf: hidden,
  },
};

/** Lying as a loaf, paws tucked in, eyes open. */
export const LOAF: Pose = {
  body: { x: 118, y: 200, rx: 72, ry: GROUND - 200, top: 10, flat: 1 },
  chest: { x: 166, y: 214, rx: 20, ry: 13 },
  haunch: { x: 76, y: 212, r: 0 },
  head: { x: 170, y: 150, r: 50, rot: 0, turn: 0.35, up: 0 },
  ears: { left: 0, right: 0, fold: 0 },
  eyes: { open: 1, happy: 0 },
  mouth: { kind: "closed", open: 0 },
  tail: { x: 64, y: 222, angle: 4, bend: -22, curl: -46, len: 100, w: 16, front: 1 },
  over: 0,
  legs: {
    fn: { hx: 170, hy: 224, px: 178, py: GROUND, w: 16 },
    ff: { hx: 160, hy: 224, px: 164, py: GROUND, w: 14 },
    bn: hidden,
    bf: hidden,
  },
};

export const LOAF_CLOSED: Pose = withPose(LOAF, { eyes: { open: 0 } });

/** The loaf with the head lowered and the eyes closed: the last stage before sleep. */
export const REST: Pose = withPose(LOAF, {
  head: { x: 168, y: 168, rot: 10, turn: 0.25, up: -0.4 },
  ears: { fold: 0.25 },
  eyes: { open: 0 },
});

/** Curled up asleep, the head on the paws and the tail around the front. */
export const SLEEP: Pose = {
  body: { x: 122, y: 194, rx: 68, ry: GROUND - 194, top: -6, flat: 0.7 },
  chest: { x: 150, y: 220, rx: 0, ry: 0 },
  haunch: { x: 92, y: 200, r: 0 },
  head: { x: 166, y: 180, r: 46, rot: 22, turn: 0.25, up: -0.5 },
  ears: { left: 0, right: 0, fold: 0.4 },
  eyes: { open: 0, happy: 0 },
  mouth: { kind: "closed", open: 0 },
  tail: { x: 62, y: 206, angle: 12, bend: -4, curl: -30, len: 128, w: 18, front: 1 },
  over: 0,
  legs: {
    fn: { hx: 190, hy: 214, px: 200, py: 224, w: 15 },
    ff: hidden,
    bn: hidden,
    bf: hidden,
  },
};

/** Standing in profile on four legs. */
export const STAND: Pose = {
  body: { x: 116, y: 150, rx: 64, ry: 34, top: 0, flat: 0 },
  chest: { x: 160, y: 160, rx: 0, ry: 0 },
  haunch: { x: 74, y: 158, r: 0 },
  head: { x: 182, y: 110, r: 48, rot: 0, turn: 0.5, up: 0 },
  ears: { left: 0, right: 0, fold: 0 },
  eyes: { open: 1, happy: 0 },
  mouth: { kind: "closed", open: 0 },
  tail: { x: 58, y: 140, angle: -160, bend: 90, curl: 30, len: 86, w: 17, front: 0 },
  over: 0,
  legs: {
    fn: { hx: 152, hy: 160, px: 156, py: GROUND, w: 19 },
    ff: { hx: 140, hy: 160, px: 140, py: GROUND, w: 17 },
    bn: { hx: 82, hy: 160, px: 86, py: GROUND, w: 20 },
    bf: { hx: 70, hy: 160, px: 70, py: GROUND, w: 18 },
  },
};

/** The profile with the tail laid out behind on the floor; it swings there over the back. */
export const SIDE_TAIL_DOWN: Pose = withPose(SIDE, { tail: { x: 76, angle: -184, bend: 12, curl: 10, len: 60 } });

export type RestPoseName = "side" | "front" | "loaf" | "loaf_closed" | "rest" | "sleep" | "stand";

export const REST_POSES: Readonly<Record<RestPoseName, Pose>> = {
  side: SIDE,
  front: FRONT,
  loaf: LOAF,
  loaf_closed: LOAF_CLOSED,
  rest: REST,
  sleep: SLEEP,
  stand: STAND,
};

/** The head's full poses in profile; the half poses lie halfway to them. */
export type FullHeadPose = "normal" | "left" | "right" | "up" | "purr";

export const SIDE_HEADS: Readonly<Record<FullHeadPose, Pose>> = {
  normal: SIDE,
  left: withPose(SIDE, { head: { x: 142, turn: -0.75, rot: -4 }, ears: { left: 6, right: -4 } }),
  right: withPose(SIDE, { head: { x: 156, turn: 0.95, rot: 3 }, ears: { left: -4, right: 6 } }),
  up: withPose(SIDE, { head: { y: 98, rot: -14, up: 1, turn: 0.4 }, ears: { left: -4, right: 4 } }),
  purr: withPose(SIDE, { head: { rot: 12, turn: 0.15, y: 106 }, eyes: { happy: 1 }, ears: { fold: 0.15 } }),
};

export function halfHead(pose: Exclude<FullHeadPose, "normal">): Pose {
  return mixPose(SIDE, SIDE_HEADS[pose], 0.5);
}
