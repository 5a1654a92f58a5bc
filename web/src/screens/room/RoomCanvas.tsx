import { useAtomValue } from "jotai";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { catalogAtom, foundKeepsakes, goldenRoomAtom, milestonesAtom, posterLinesShown, roomChoicesAtom, shelfOf } from "../../features/room";
import { themeIdAtom } from "../../features/settings";
import { languageAtom } from "../../i18n";
import { useT } from "../../i18n/useT";
import { tuning } from "../../tuning";
import posterFontUrl from "../../../assets/fonts/DejaVuSerifCondensed-Bold.ttf?url";
import { usePageVisible } from "../focus/clock";
import { roomArtManifest as art, type Box } from "./roomArtManifest";
import { roomPaint, shelfFigures, type PaintItem, type ShelfFigure, type Version } from "./roomLayers";
import { roomPicture, versionOfTheme } from "./roomPictures";
import "./room.css";

// The cat's room on a 2-D canvas of the room's own units (1000 × 1250), with the living cat
// layered over it at its bed. The room itself is still: it is composed once and composed again
// only when what it shows changes (choices, poster, shelf, day or night) or its size does, and
// never while the page is hidden; a change made meanwhile is painted on return. Only the cat
// above it moves, on its own layer.

const ROOM = tuning.room.canvas;

/** The poster's face. A picture drawn into a canvas can't load web fonts, so the lines are
 * written with the canvas's own text drawing in this bundled face, loaded before it is used. */
const POSTER_FAMILY = "Whiskly Poster Serif";
let posterFont: Promise<void> | null = null;
function loadPosterFont(): Promise<void> {
  if (!posterFont) {
    const face = new FontFace(POSTER_FAMILY, `url(${posterFontUrl})`);
    posterFont = face
      .load()
      .then((loaded) => {
        document.fonts.add(loaded);
      })
      .catch((error: unknown) => {
        // The lines fall back to the system's serif rather than not being written.
        console.warn("[room] the poster's face did not load", error);
      });
  }
  return posterFont;
}

const POSTER_INK: Readonly<Record<Version, string>> = { day: "#2b2620", dark: "#17161f" };
/** Keepsake figures take the room's night: they are laid over with this, inside their own outline. */
const FIGURE_NIGHT = "rgb(22 24 44 / 0.42)";
const FIGURE_SHADOW = "rgb(40 28 18 / 0.22)";

export interface RoomScene {
  readonly items: readonly PaintItem[];
  readonly posterBox: Box | null;
  readonly posterLines: readonly string[];
  readonly figures: readonly ShelfFigure[];
  readonly version: Version;
}

/** A text naming everything a composition depends on, so an unchanged room is never painted again. */
function sceneKey(scene: RoomScene, width: number, ratio: number): string {
  return JSON.stringify([scene.items, scene.posterBox, scene.posterLines, scene.figures.map((f) => f.id), scene.version, width, ratio]);
}

function drawPosterLines(context: CanvasRenderingContext2D, box: Box, lines: readonly string[], version: Version) {
  const shown = lines.filter((line) => line !== "");
  if (shown.length === 0) return;
  const segmenter = new Intl.Segmenter();
  const longest = Math.max(1, ...shown.map((line) => [...segmenter.segment(line)].length));
  let size = Math.min(box.h / 2.6, box.w / (longest * 0.72));
  context.font = `${size}px "${POSTER_FAMILY}", serif`;
  // Wide letters (a "W", a CJK character) may still run past the box: shrink to the widest line.
  const widest = Math.max(...shown.map((line) => context.measureText(line).width));
  if (widest > box.w) {
    size *= box.w / widest;
    context.font = `${size}px "${POSTER_FAMILY}", serif`;
  }
  context.fillStyle = POSTER_INK[version];
  context.textAlign = "center";
  context.textBaseline = "middle";
  const lineHeight = size * 1.15;
  const top = box.y + box.h / 2 - (lineHeight * (shown.length - 1)) / 2;
  shown.forEach((line, i) => context.fillText(line, box.x + box.w / 2, top + i * lineHeight, box.w));
}

function drawFigure(context: CanvasRenderingContext2D, figure: ShelfFigure, picture: HTMLImageElement, version: Version, scale: number) {
  if (figure.shadow) {
    const { x, y, w, h } = figure.shadow;
    context.fillStyle = FIGURE_SHADOW;
    context.beginPath();
    context.ellipse(x + w / 2, y + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
    context.fill();
  }
  const { x, y, w, h } = figure.box;
  if (version === "day") {
    context.drawImage(picture, x, y, w, h);
    return;
  }
  // At night the figure is drawn on a scratch canvas and darkened inside its own outline, so the
  // shelf behind it keeps its colours.
  const scratch = document.createElement("canvas");
  scratch.width = Math.max(1, Math.ceil(w * scale));
  scratch.height = Math.max(1, Math.ceil(h * scale));
  const own = scratch.getContext("2d");
  if (!own) return;
  own.drawImage(picture, 0, 0, scratch.width, scratch.height);
  own.globalCompositeOperation = "source-atop";
  own.fillStyle = FIGURE_NIGHT;
  own.fillRect(0, 0, scratch.width, scratch.height);
  context.drawImage(scratch, x, y, w, h);
}

/** Paints the scene onto `canvas`; resolves false when `stale` says a newer one took its place. */
export async function composeRoom(canvas: HTMLCanvasElement, scene: RoomScene, stale: () => boolean): Promise<boolean> {
  const files = new Set<string>();
  for (const item of scene.items) if (item.kind === "picture") files.add(item.placed.file);
  for (const figure of scene.figures) files.add(figure.file);
  const loaded = new Map<string, HTMLImageElement>();
  await Promise.all(
    [...files].map((file) =>
      roomPicture(file).then(
        (picture) => void loaded.set(file, picture),
        (error: unknown) => console.warn(`[room] ${file} could not be shown`, error),
      ),
    ),
  );
  if (scene.posterBox) await loadPosterFont();
  if (stale()) return false;
  const context = canvas.getContext("2d");
  if (!context) return false;
  const scale = canvas.width / ROOM.width;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.setTransform(scale, 0, 0, scale, 0, 0);
  for (const item of scene.items) {
    if (item.kind === "wall") {
      context.fillStyle = item.colour;
      context.fillRect(item.box.x, item.box.y, item.box.w, item.box.h);
      continue;
    }
    const picture = loaded.get(item.placed.file);
    if (picture) context.drawImage(picture, item.placed.x, item.placed.y, item.placed.w, item.placed.h);
    if (item.layer === "shelf") {
      for (const figure of scene.figures) {
        const figurePicture = loaded.get(figure.file);
        if (figurePicture) drawFigure(context, figure, figurePicture, scene.version, scale);
      }
    }
    if (item.layer === "poster" && scene.posterBox) drawPosterLines(context, scene.posterBox, scene.posterLines, scene.version);
  }
  return true;
}

/** The room as the stored documents say it stands now. */
export function useRoomScene(): RoomScene {
  const choices = useAtomValue(roomChoicesAtom);
  const version = versionOfTheme(useAtomValue(themeIdAtom));
  const catalog = useAtomValue(catalogAtom);
  const golden = useAtomValue(goldenRoomAtom);
  const language = useAtomValue(languageAtom);
  const claimed = useAtomValue(milestonesAtom).claimed;
  const t = useT();
  return useMemo(() => {
    const wall = choices.wall !== undefined ? catalog.optionsById.get(`wall@${choices.wall}`)?.hex : undefined;
    const { items, posterBox } = roomPaint(art, choices, version, wall ?? undefined);
    const figures = shelfFigures(art, shelfOf(foundKeepsakes(catalog, claimed)));
    return { items, posterBox, posterLines: posterLinesShown(golden.poster, language, t), figures, version };
  }, [choices, version, catalog, golden, language, claimed, t]);
}

/** The canvas's width in CSS pixels, followed as the layout changes. */
function useWidth(element: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const target = element.current;
    if (!target) return;
    const measure = () => setWidth(Math.round(target.getBoundingClientRect().width));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

interface RoomCanvasProps {
  readonly label: string;
  readonly className?: string;
  /** The living cat, laid over the room at its bed. */
  readonly cat?: ReactNode;
  /** What the scene shows; the stored room when absent. */
  readonly scene?: RoomScene;
  readonly children?: ReactNode;
}

export function RoomCanvas({ label, className, cat, scene: given, children }: RoomCanvasProps) {
  const stored = useRoomScene();
  const scene = given ?? stored;
  const frame = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const width = useWidth(frame);
  const hidden = !usePageVisible();
  const ratio = Math.min(3, Math.max(1, window.devicePixelRatio || 1));
  const painted = useRef<string | null>(null);
  const generation = useRef(0);
  const [composed, setComposed] = useState(0);

  useEffect(() => {
    const target = canvas.current;
    if (!target || hidden || width === 0) return;
    const key = sceneKey(scene, width, ratio);
    if (painted.current === key) return;
    const mine = ++generation.current;
    const pixelWidth = Math.round(width * ratio);
    const pixelHeight = Math.round((pixelWidth * ROOM.height) / ROOM.width);
    void (async () => {
      // Composed off to the side and copied in at once, so a slow picture never shows a half-painted room.
      const next = document.createElement("canvas");
      next.width = pixelWidth;
      next.height = pixelHeight;
      const done = await composeRoom(next, scene, () => mine !== generation.current);
      if (!done || mine !== generation.current) return;
      target.width = pixelWidth;
      target.height = pixelHeight;
      target.getContext("2d")?.drawImage(next, 0, 0);
      painted.current = key;
      setComposed((count) => count + 1);
    })();
  }, [scene, width, ratio, hidden]);

  return (
    <div ref={frame} className={className ? `room-canvas ${className}` : "room-canvas"} role="group" aria-label={label}>
      <canvas ref={canvas} className="room-canvas__canvas" aria-hidden="true" data-composed={composed} data-version={scene.version} />
      {cat}
      {children}
    </div>
  );
}
