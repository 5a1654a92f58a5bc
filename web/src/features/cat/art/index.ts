// The cat's drawing: a rig in code that turns poses into frames of filled paths. See types.ts for
// the shape of a frame and pose.ts / poses.ts / animations.ts for how frames are made.
//
// How to use it. Paint, in this order and in the same box: `catShadow` for the posture, the
// frame from `catFrame`, and `catBedFront` over a cat in the sleep posture. Every frame stands on
// the same ground line; a wider frame (the long stretch) is centred on the square box, and its
// `originX` says where that box starts in it. A frame is worked out on each call (a fraction of
// a millisecond): a view keeps what it parsed for the step it plays, and nothing longer.

import { CAT_FRAME_PX, type Posture } from "../director";
import type { CoatId } from "../coats";
import { MOTIONS, OVERLAY_ANIMATIONS, STRETCH_OFFSET, animationInfo } from "./animations";
import { paletteOf } from "./palette";
import { PathBuilder } from "./path";
import { GROUND, withPose, type Pose } from "./pose";
import { LOAF, FRONT, SLEEP } from "./poses";
import { drawPose } from "./rig";
import type { CatArt, CatFrame, CatShape, CatStill } from "./types";

export { OVERLAY_ANIMATIONS };
export { CAT_STILLS, type CatFrame, type CatShape, type CatStill, type OverlayAnimation } from "./types";

function frameWidth(animation: string): number {
  return Math.round(CAT_FRAME_PX * (animationInfo(animation)?.aspect ?? 1));
}

/** The pose of frame `frame` (0 to the animation's frame count less one) of `animation`. */
export function catPose(animation: string, frame: number): Pose {
  const motion = MOTIONS[animation];
  const info = animationInfo(animation);
  if (!motion || !info) throw new Error(`unknown cat animation "${animation}"`);
  if (!Number.isInteger(frame) || frame < 0 || frame >= info.frames) {
    throw new RangeError(`cat animation "${animation}" has no frame ${frame} (it has ${info.frames})`);
  }
  return motion.pose(frame);
}

export function catFrame(coat: CoatId, animation: string, frame: number): CatFrame {
  const width = frameWidth(animation);
  const pose = catPose(animation, frame);
  if (width === CAT_FRAME_PX) return { width, height: CAT_FRAME_PX, shapes: drawPose(pose, paletteOf(coat)) };
  return { width, height: CAT_FRAME_PX, originX: STRETCH_OFFSET, shapes: drawPose(pose, paletteOf(coat), STRETCH_OFFSET) };
}

/**
 * Where the head is in a frame, in frame units (centre and radius): where the cat looks from
 * when the user taps the room, and where a stroke counts as a pet on the head.
 */
export function catHead(animation: string, frame: number): { x: number; y: number; r: number } {
  const { x, y, r } = catPose(animation, frame).head;
  const offset = frameWidth(animation) === CAT_FRAME_PX ? 0 : STRETCH_OFFSET;
  return { x: x + offset, y, r };
}

/** Width and place of the shadow under each posture, on the ground line. */
const SHADOWS: Readonly<Record<Posture, { x: number; rx: number }>> = {
  side: { x: 118, rx: 66 },
  front: { x: 128, rx: 60 },
  loaf: { x: 124, rx: 84 },
  sleep: { x: 126, rx: 88 },
};

export function catShadow(posture: Posture, shadowColour: string): CatFrame {
  const { x, rx } = SHADOWS[posture];
  // Two ellipses, wide and faint under a narrower, darker core, read as one soft shadow without
  // a blur filter (which a canvas would have to compute on every frame).
  const shapes: CatShape[] = [
    { d: new PathBuilder().ellipse(x, GROUND + 1, rx * 1.12, 11).toString(), fill: shadowColour, opacity: 0.18 },
    { d: new PathBuilder().ellipse(x, GROUND + 1, rx * 0.86, 7).toString(), fill: shadowColour, opacity: 0.3 },
  ];
  return { width: CAT_FRAME_PX, height: CAT_FRAME_PX, shapes };
}

const BED = { x: 126, rx: 106, top: 212, fill: "#B7876A", rim: "#D4A989", shade: "#8F6650" };

export function catBedFront(): CatFrame {
  const { x, rx, top } = BED;
  const bottom = GROUND + 6;
  const body = new PathBuilder()
    .moveTo(x - rx, top)
    .cubicTo(x - rx * 0.6, top + 10, x + rx * 0.6, top + 10, x + rx, top)
    .cubicTo(x + rx + 4, top + 14, x + rx * 0.85, bottom, x + rx * 0.7, bottom)
    .lineTo(x - rx * 0.7, bottom)
    .cubicTo(x - rx * 0.85, bottom, x - rx - 4, top + 14, x - rx, top)
    .close();
  const rim = new PathBuilder()
    .moveTo(x - rx, top)
    .cubicTo(x - rx * 0.6, top + 10, x + rx * 0.6, top + 10, x + rx, top)
    .cubicTo(x + rx + 3, top + 6, x + rx * 0.6, top + 18, x, top + 18)
    .cubicTo(x - rx * 0.6, top + 18, x - rx - 3, top + 6, x - rx, top)
    .close();
  const shapes: CatShape[] = [
    { d: body.toString(), fill: BED.fill },
    { d: rim.toString(), fill: BED.rim },
    { d: new PathBuilder().moveTo(x - rx * 0.7, bottom - 6).lineTo(x + rx * 0.7, bottom - 6).toString(), fill: "none", stroke: BED.shade, strokeWidth: 2, opacity: 0.5 },
  ];
  return { width: CAT_FRAME_PX, height: CAT_FRAME_PX, shapes };
}

const STILL_POSES: Readonly<Record<CatStill, Pose>> = {
  sit: FRONT,
  sit_eyes: withPose(FRONT, { eyes: { open: 0 } }),
  sit_yawn: withPose(FRONT, { eyes: { open: 0 }, mouth: { kind: "yawn", open: 1 }, head: { rot: -6 } }),
  sit_blep: withPose(FRONT, { mouth: { kind: "blep", open: 0 } }),
  sit_happy: withPose(FRONT, { eyes: { happy: 1 }, head: { rot: 6 } }),
  sit_meow: withPose(FRONT, { mouth: { kind: "meow", open: 1 } }),
  loaf: LOAF,
  loaf_eyes: withPose(LOAF, { eyes: { open: 0 } }),
  loaf_yawn: withPose(LOAF, { eyes: { open: 0 }, mouth: { kind: "yawn", open: 1 }, head: { rot: -8 } }),
  loaf_blep: withPose(LOAF, { mouth: { kind: "blep", open: 0 } }),
  loaf_happy: withPose(LOAF, { eyes: { happy: 1 }, head: { rot: 6 } }),
  loaf_meow: withPose(LOAF, { mouth: { kind: "meow", open: 1 } }),
  sleep: SLEEP,
};

export function catStill(coat: CoatId, still: CatStill): CatFrame {
  const shapes = drawPose(STILL_POSES[still], paletteOf(coat));
  return { width: CAT_FRAME_PX, height: CAT_FRAME_PX, shapes };
}

function attribute(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
}

export function frameSvg(frame: CatFrame): string {
  const paths = frame.shapes.map((shape) => {
    const parts = [`d="${attribute(shape.d)}"`, `fill="${attribute(shape.fill)}"`];
    if (shape.stroke) {
      parts.push(`stroke="${attribute(shape.stroke)}"`, `stroke-width="${shape.strokeWidth ?? 1}"`, `stroke-linecap="round"`, `stroke-linejoin="round"`);
    }
    if (shape.opacity !== undefined && shape.opacity !== 1) parts.push(`opacity="${shape.opacity}"`);
    return `<path ${parts.join(" ")}/>`;
  });
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${frame.width}" height="${frame.height}" viewBox="0 0 ${frame.width} ${frame.height}">\n${paths.join("\n")}\n</svg>\n`;
}

export const catArt: CatArt = { catFrame, catShadow, catBedFront, catStill, frameSvg };

