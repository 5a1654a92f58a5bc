import { useEffect, useRef, type CSSProperties } from "react";
import { catFrame } from "../art";
import type { CatFrame, CatShape } from "../art/types";
import type { CoatId } from "../documents";
import { animationInfo } from "../art/animations";

// One animation of the cat's rig on a canvas. The costs it avoids are the ones that kept a
// software-rendered window busy: it paints only when the frame index changes, keeps exactly one
// timer that fires at the next frame boundary (never an animation-frame loop), turns each shape's
// path data into a Path2D only for the frames of the step it is playing (a whole coat's frames
// decoded would take hundreds of megabytes), and keeps no timer at all while paused or while the
// page is hidden. Cross-fades between steps are the host's business: it stacks two of these and
// lets the compositor move their opacity.

export type CatCanvasProps = {
  readonly coat: CoatId;
  readonly animation: string;
  /** First frame played; 0 when absent. */
  readonly firstFrame?: number;
  /** Last frame played; the animation's last when absent. */
  readonly lastFrame?: number;
  /** Plays first…last over and over instead of once. */
  readonly loop?: boolean;
  /**
   * When frame `firstFrame` began, on the `performance.now()` clock. The frame shown is always
   * worked out from this, so a late timer or a page that was hidden never stretches the step.
   */
  readonly startedAt: number;
  /** Holds the frame shown now and keeps no timer. */
  readonly paused?: boolean;
  /** Once, when a step that doesn't loop has played its last frame out. */
  readonly onEnd?: () => void;
  readonly className?: string;
  readonly style?: CSSProperties;
};

export type FramePosition = { frame: number; ended: boolean; nextChangeInMs: number | null };

/**
 * The frame due `elapsedMs` after the step began, and how long until that changes (null when
 * nothing more will: a step that has played out).
 */
export function framePosition(fps: number, first: number, last: number, loop: boolean, elapsedMs: number): FramePosition {
  const frameMs = 1000 / fps;
  const count = last - first + 1;
  const played = Math.max(0, Math.floor(elapsedMs / frameMs));
  if (!loop && played >= count) return { frame: last, ended: true, nextChangeInMs: null };
  const frame = first + (loop ? played % count : played);
  const nextChangeInMs = Math.max(1, Math.ceil((played + 1) * frameMs - Math.max(0, elapsedMs)));
  return { frame, ended: false, nextChangeInMs };
}

/** A frame ready to paint, with `look`: two frames with the same look paint the same pixels. */
type Parsed = { frame: CatFrame; paths: Path2D[]; look: string };

/** Everything about a frame that reaches the canvas, as one string. */
function lookOf(frame: CatFrame): string {
  return `${frame.width}x${frame.height};${frame.shapes
    .map((shape) => `${shape.d}|${shape.fill}|${shape.stroke ?? ""}|${shape.strokeWidth ?? ""}|${shape.opacity ?? ""}`)
    .join(";")}`;
}

/**
 * A canvas kept in memory rather than on the graphics card. The cat is a few dozen small fills a
 * frame, which the processor paints in no time; on a card, and worse on a machine that only
 * emulates one, each fill costs a round trip, and the same cat took three times the CPU.
 */
const CONTEXT_OPTIONS: CanvasRenderingContext2DSettings = { willReadFrequently: true };

/** The step's frames as drawn so far; a new step (or coat) starts an empty one. */
class StepFrames {
  private readonly parsed = new Map<number, Parsed>();
  constructor(
    readonly coat: CoatId,
    readonly animation: string,
  ) {}

  get(frame: number): Parsed {
    let found = this.parsed.get(frame);
    if (!found) {
      const drawn = catFrame(this.coat, this.animation, frame);
      found = { frame: drawn, paths: drawn.shapes.map((shape) => new Path2D(shape.d)), look: lookOf(drawn) };
      this.parsed.set(frame, found);
    }
    return found;
  }
}

/** A box in frame units, from (x0, y0) to (x1, y1). */
export type FrameBox = { readonly x0: number; readonly y0: number; readonly x1: number; readonly y1: number };

/**
 * The box around everything `shape` can paint. The rig's path data is absolute points only
 * (moves, lines, quadratic and cubic curves), and a curve stays within its control points, so the
 * box of all the numbers' pairs holds the shape; a stroke widens it by half its width.
 */
export function shapeBox(shape: CatShape): FrameBox | null {
  const numbers = shape.d.match(/-?\d*\.?\d+(?:e[-+]?\d+)?/gi);
  if (!numbers || numbers.length < 2) return null;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let i = 0; i + 1 < numbers.length; i += 2) {
    const x = Number(numbers[i]);
    const y = Number(numbers[i + 1]);
    x0 = Math.min(x0, x);
    x1 = Math.max(x1, x);
    y0 = Math.min(y0, y);
    y1 = Math.max(y1, y);
  }
  const stroked = shape.stroke && shape.stroke !== "none" ? (shape.strokeWidth ?? 1) / 2 : 0;
  return { x0: x0 - stroked, y0: y0 - stroked, x1: x1 + stroked, y1: y1 + stroked };
}

function sameShape(a: CatShape, b: CatShape): boolean {
  return a.d === b.d && a.fill === b.fill && a.stroke === b.stroke && a.strokeWidth === b.strokeWidth && a.opacity === b.opacity;
}

/**
 * Where the canvas must change to turn `before` into `after`: the boxes, old and new, of every
 * shape that differs, joined; null when nothing does; "all" when the two don't line up shape for
 * shape (another count, another frame size), so the whole canvas is painted afresh.
 */
export function changedBox(before: CatFrame, after: CatFrame): FrameBox | null | "all" {
  if (before.width !== after.width || before.height !== after.height || before.shapes.length !== after.shapes.length) return "all";
  let joined: FrameBox | null = null;
  const join = (box: FrameBox | null): boolean => {
    if (box === null) return false;
    joined = joined === null ? box : { x0: Math.min(joined.x0, box.x0), y0: Math.min(joined.y0, box.y0), x1: Math.max(joined.x1, box.x1), y1: Math.max(joined.y1, box.y1) };
    return true;
  };
  for (let i = 0; i < after.shapes.length; i += 1) {
    const a = before.shapes[i]!;
    const b = after.shapes[i]!;
    if (sameShape(a, b)) continue;
    if (!join(shapeBox(a)) || !join(shapeBox(b))) return "all";
  }
  return joined;
}

/**
 * Paints `parsed` over the canvas, or only within `region` (frame units) of it: cleared, then
 * every shape painted again under a clip, so the pixels come out as a whole paint would leave
 * them while the engine redraws only that part of the page.
 */
function paint(canvas: HTMLCanvasElement, context: CanvasRenderingContext2D, { frame, paths }: Parsed, region: FrameBox | null = null) {
  // The frame box stands on the canvas's bottom edge, centred, scaled to the canvas's height; a
  // wider frame (the long stretch) spreads to both sides.
  const scale = canvas.height / frame.height;
  const offset = (canvas.width - frame.width * scale) / 2;
  context.setTransform(1, 0, 0, 1, 0, 0);
  let clipped = false;
  if (region === null) {
    context.clearRect(0, 0, canvas.width, canvas.height);
  } else {
    // Whole device pixels, and one more on each side for the edges' smoothing.
    const x = Math.max(0, Math.floor(region.x0 * scale + offset) - 1);
    const y = Math.max(0, Math.floor(region.y0 * scale) - 1);
    const right = Math.min(canvas.width, Math.ceil(region.x1 * scale + offset) + 1);
    const bottom = Math.min(canvas.height, Math.ceil(region.y1 * scale) + 1);
    if (right <= x || bottom <= y) return;
    context.save();
    clipped = true;
    context.beginPath();
    context.rect(x, y, right - x, bottom - y);
    context.clip();
    context.clearRect(x, y, right - x, bottom - y);
  }
  context.setTransform(scale, 0, 0, scale, offset, 0);
  frame.shapes.forEach((shape, i) => {
    const path = paths[i]!;
    context.globalAlpha = shape.opacity ?? 1;
    if (shape.fill !== "none") {
      context.fillStyle = shape.fill;
      context.fill(path);
    }
    if (shape.stroke && shape.stroke !== "none") {
      context.strokeStyle = shape.stroke;
      context.lineWidth = shape.strokeWidth ?? 1;
      context.lineCap = "round";
      context.lineJoin = "round";
      context.stroke(path);
    }
  });
  context.globalAlpha = 1;
  if (clipped) context.restore();
}

/** Keeps the canvas's backing store at its CSS size times the device pixel ratio. */
function fitToBox(canvas: HTMLCanvasElement): boolean {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width === width && canvas.height === height) return false;
  canvas.width = width;
  canvas.height = height;
  return true;
}

export function CatCanvas({ coat, animation, firstFrame, lastFrame, loop = false, startedAt, paused = false, onEnd, className, style }: CatCanvasProps) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const onEndRef = useRef(onEnd);
  onEndRef.current = onEnd;
  const step = useRef<StepFrames | null>(null);
  const shown = useRef<{ frames: StepFrames; frame: number; look: string } | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    // The room's animations and the overlay's own (walk, groom, play, startle) alike.
    const info = animationInfo(animation);
    const fps = info?.fps ?? 7;
    const first = firstFrame ?? 0;
    const last = lastFrame ?? (info ? info.frames - 1 : 0);
    if (step.current?.coat !== coat || step.current.animation !== animation) step.current = new StepFrames(coat, animation);
    const frames = step.current;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let ended = false;

    const draw = (frame: number, force: boolean) => {
      const same = shown.current?.frames === frames && shown.current.frame === frame;
      if (same && !force) return;
      // A page without 2-D drawing (a test's document, a browser that refused the context) shows no cat.
      const context = typeof Path2D === "function" ? canvas.getContext("2d", CONTEXT_OPTIONS) : null;
      if (!context) return;
      const next = frames.get(frame);
      // A pose held over several frames (a loop at rest, the next step starting where this one
      // ended) is already on the canvas: painting it again would only cost the compositor a frame.
      if (!force && shown.current?.look === next.look) {
        shown.current = { frames, frame, look: next.look };
        return;
      }
      // The same canvas going from one frame to the next repaints only where they differ.
      const before = !force && shown.current ? shown.current.frames.get(shown.current.frame).frame : null;
      const region = before ? changedBox(before, next.frame) : "all";
      if (region !== null) paint(canvas, context, next, region === "all" ? null : region);
      shown.current = { frames, frame, look: next.look };
    };
    const stop = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    const run = () => {
      stop();
      if (document.visibilityState === "hidden") return;
      const position = framePosition(fps, first, last, loop, performance.now() - startedAt);
      draw(position.frame, false);
      if (position.ended) {
        if (!ended) {
          ended = true;
          onEndRef.current?.();
        }
        return;
      }
      if (!paused) timer = setTimeout(run, position.nextChangeInMs!);
    };
    const resized = () => {
      if (!fitToBox(canvas) || !shown.current) return;
      // Resizing cleared the canvas; a hidden page repaints when it is shown again.
      if (document.visibilityState === "hidden") shown.current = null;
      else draw(shown.current.frame, true);
    };

    fitToBox(canvas);
    run();
    document.addEventListener("visibilitychange", run);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(resized) : null;
    observer?.observe(canvas);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", run);
      observer?.disconnect();
    };
  }, [coat, animation, firstFrame, lastFrame, loop, startedAt, paused]);

  return <canvas ref={canvasRef} className={className} style={style} aria-hidden="true" />;
}
