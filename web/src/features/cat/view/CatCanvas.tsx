import { useEffect, useRef, type CSSProperties } from "react";
import { catFrame } from "../art";
import type { CatFrame } from "../art/types";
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

function paint(canvas: HTMLCanvasElement, context: CanvasRenderingContext2D, { frame, paths }: Parsed) {
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  // The frame box stands on the canvas's bottom edge, centred, scaled to the canvas's height; a
  // wider frame (the long stretch) spreads to both sides.
  const scale = canvas.height / frame.height;
  context.setTransform(scale, 0, 0, scale, (canvas.width - frame.width * scale) / 2, 0);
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
      paint(canvas, context, next);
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
