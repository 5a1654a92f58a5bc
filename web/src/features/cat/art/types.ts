// What the cat's drawing code hands to whoever paints it: a frame is a list of filled (or
// stroked) SVG paths in painter's order, in a box CAT_FRAME_PX high. The same data becomes a
// canvas drawing (one Path2D per shape), an SVG still for widgets and share cards, and the
// contact sheets, so there is one drawing of the cat and not three.

import type { CoatId } from "../coats";
import type { Posture } from "../director";

export type CatShape = {
  /** SVG path data in frame units (0..width × 0..CAT_FRAME_PX). */
  readonly d: string;
  /** Fill colour ("none" for a pure stroke). */
  readonly fill: string;
  readonly stroke?: string;
  readonly strokeWidth?: number;
  /** 0..1, default 1. */
  readonly opacity?: number;
  /** What it draws ("body", "paw", "leg", "tail", "head", "ear", "face", "marking"), for hit tests and checks. */
  readonly part?: string;
};

export type CatFrame = {
  /** CAT_FRAME_PX, or wider for the long stretch (CAT_FRAME_PX × the animation's aspect). */
  readonly width: number;
  readonly height: number;
  readonly shapes: readonly CatShape[];
  /**
   * Where the square frames' box starts in a wider frame (the long stretch is centred on it), so
   * a cat that stretches stays where it lay; 0 when absent.
   */
  readonly originX?: number;
};

/** Animations the overlay cat needs beyond the room's table. */
export type OverlayAnimation = "walk" | "groom" | "play" | "startle";

/** The still pictures every coat has, for places that show the cat without moving it. */
export const CAT_STILLS = [
  "sit",
  "sit_eyes",
  "sit_yawn",
  "sit_blep",
  "sit_happy",
  "sit_meow",
  "loaf",
  "loaf_eyes",
  "loaf_yawn",
  "loaf_blep",
  "loaf_happy",
  "loaf_meow",
  "sleep",
] as const;
export type CatStill = (typeof CAT_STILLS)[number];

/** The drawing module's surface (implemented in ./index.ts). */
export type CatArt = {
  /** Frame `frame` (0-based) of a room animation (a key of ANIMATIONS) or an overlay one. */
  catFrame(coat: CoatId, animation: string, frame: number): CatFrame;
  /** The soft shadow under the cat in `posture`, in the theme's shadow colour. */
  catShadow(posture: Posture, shadowColour: string): CatFrame;
  /** The bed's front rim, painted over a sleeping cat. */
  catBedFront(): CatFrame;
  catStill(coat: CoatId, still: CatStill): CatFrame;
  /** A standalone SVG document of a frame. */
  frameSvg(frame: CatFrame): string;
};
