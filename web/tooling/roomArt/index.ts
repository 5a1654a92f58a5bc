// Draws every picture of the room into assets/room/ and writes assets/room/room.json, which says
// where each picture stands in the room's canvas, the order the layers are painted in, each
// layer's default piece, the poster's text boxes, the shelf's places and the cat's place in its
// bed. The pictures are committed; after a change to the drawing run `npm run room:art` (a test
// fails while they are stale), which also writes the art fields into the room's catalogue.

import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { THEMES } from "../../src/design/theme.ts";
import { type Box, DARK, DAY, type Ink, svgDocument } from "./draw.ts";
import { CAT_BED_SPOT, FEET, FLOOR_LAYERS, TABLE_TOP } from "./floor.ts";
import {
  FIGURE_BOX,
  FIGURE_PX_PER_M,
  FLOOR_NOTE_BOX,
  FLOOR_NOTE_TEXT,
  KEEPSAKE_ART,
  KEEPSAKE_BOX,
  SHELF_PLACES,
  SHELVES,
  SWATCH_BOX,
  figureBody,
  figureFoot,
  figureShadow,
  floorNoteBody,
  keepsakeBody,
  swatchBody,
  type Pose,
} from "./keepsakes.ts";
import { DEFAULT_WALL, GLASS, PAINT_ORDER, PX_PER_M, ROOM, SCENE_BOX, sceneBody } from "./scene.ts";
import { type Piece, WALL_LAYERS } from "./wall.ts";

export const ROOM_ASSETS_DIR = fileURLToPath(new URL("../../assets/room/", import.meta.url));
/** What the catalogue's picture references are relative to. */
export const ASSETS_PREFIX = "room/";
export const MANIFEST_FILE = "room.json";

/** Every piece of every layer but the wall, by layer, "default" being the layer's own. */
export const PIECES: Readonly<Record<string, Readonly<Record<string, Piece>>>> = {
  ...WALL_LAYERS,
  ...FLOOR_LAYERS,
  shelf: SHELVES,
};

export type PlacedFile = { file: string; hash: string } & Box;
export type PieceArt = { day: PlacedFile; dark: PlacedFile; textBox?: Box };

export type RoomManifest = {
  canvas: { width: number; height: number };
  wallBottom: number;
  baseboardBottom: number;
  pxPerM: number;
  paint: readonly string[];
  wall: { default: string; box: Box };
  scene: { day: PlacedFile; dark: PlacedFile };
  glass: Box;
  /** Each layer's default piece, shown while nothing is chosen. */
  defaults: Record<string, PieceArt>;
  pieces: Record<string, PieceArt>;
  shelf: typeof SHELF_PLACES & { pxPerM: number };
  /** The layer each of these stands on. */
  standsOn: Record<string, string>;
  /** Where what stands on another piece stands when that piece is taken out. */
  restsOn: Record<string, { layer: string; y: number; dropTo: number }>;
  catBed: typeof CAT_BED_SPOT;
  keepsakes: Record<string, { image: { file: string; hash: string; w: number; h: number }; shelf: { image: { file: string; hash: string }; pose: Pose; foot: { x: number; y: number }; pxPerM: number; shadowW: number } }>;
  floorNote: { day: PlacedFile; dark: PlacedFile; textBox: Box };
  themes: Record<string, { file: string; hash: string; w: number; h: number }>;
};

/** SHA-256 in base64url without padding: how the catalogue names a picture's content. */
export function contentHash(text: string | Buffer): string {
  return createHash("sha256").update(text).digest("base64url");
}

/** Every picture as it should be on disk (path below assets/room/ → text), and the manifest. */
export function roomArtFiles(): { files: Map<string, string>; manifest: RoomManifest } {
  const files = new Map<string, string>();
  const put = (relative: string, box: Box, body: string): PlacedFile => {
    const content = svgDocument(box, body);
    files.set(relative, content);
    return { file: ASSETS_PREFIX + relative, hash: contentHash(content), ...box };
  };
  const both = (stem: string, box: Box, draw: (ink: Ink) => string) => ({
    day: put(`${stem}.svg`, box, draw(DAY)),
    dark: put(`${stem}.dark.svg`, box, draw(DARK)),
  });

  const scene = both("scene", SCENE_BOX, sceneBody);
  const defaults: Record<string, PieceArt> = {};
  const pieces: Record<string, PieceArt> = {};
  for (const [layer, list] of Object.entries(PIECES)) {
    for (const [name, piece] of Object.entries(list)) {
      const art: PieceArt = both(`${layer}/${name}`, piece.box, (ink) => piece.draw(ink));
      if (piece.textBox) art.textBox = piece.textBox;
      if (name === "default") defaults[layer] = art;
      else pieces[`${layer}@${name}`] = art;
    }
  }

  const keepsakes: RoomManifest["keepsakes"] = {};
  for (const [id, art] of Object.entries(KEEPSAKE_ART)) {
    const badge = put(`keepsakes/${id}.svg`, KEEPSAKE_BOX, keepsakeBody(id));
    const figure = put(`keepsakes/${id}.shelf.svg`, FIGURE_BOX, figureBody(id));
    keepsakes[id] = {
      image: { file: badge.file, hash: badge.hash, w: KEEPSAKE_BOX.w, h: KEEPSAKE_BOX.h },
      shelf: { image: { file: figure.file, hash: figure.hash }, pose: art.pose, foot: figureFoot(art.pose), pxPerM: FIGURE_PX_PER_M, shadowW: figureShadow(art.pose) },
    };
  }

  const floorNote = { ...both("floor-note", FLOOR_NOTE_BOX, floorNoteBody), textBox: FLOOR_NOTE_TEXT };
  const themes: RoomManifest["themes"] = {};
  for (const theme of Object.values(THEMES)) {
    const p = theme.palette;
    const swatch = put(`themes/${theme.id}.svg`, SWATCH_BOX, swatchBody({ wall: p.wall, floor: p.floor, rug: p.rug, baseboard: p.baseboard, accent: p.accent, coin: p.coin, dark: theme.scheme === "dark" }));
    themes[theme.id] = { file: swatch.file, hash: swatch.hash, w: SWATCH_BOX.w, h: SWATCH_BOX.h };
  }

  const manifest: RoomManifest = {
    canvas: { width: ROOM.width, height: ROOM.height },
    wallBottom: ROOM.wallBottom,
    baseboardBottom: ROOM.baseboardBottom,
    pxPerM: PX_PER_M,
    paint: PAINT_ORDER,
    wall: { default: DEFAULT_WALL, box: { x: 0, y: 0, w: ROOM.width, h: ROOM.wallBottom } },
    scene,
    glass: GLASS,
    defaults,
    pieces,
    shelf: { ...SHELF_PLACES, pxPerM: PX_PER_M },
    standsOn: { coffee_items: "coffee_table", jar: "island" },
    restsOn: {
      coffee_items: { layer: "coffee_table", y: TABLE_TOP, dropTo: FEET.coffee_table },
    },
    catBed: CAT_BED_SPOT,
    keepsakes,
    floorNote,
    themes,
  };
  files.set(MANIFEST_FILE, `${JSON.stringify(manifest, null, 1)}\n`);
  return { files, manifest };
}

/** Writes the pictures and the manifest below `dir`, removing pictures there that no longer belong. */
export function writeRoomArt(dir: string = ROOM_ASSETS_DIR): string[] {
  const { files } = roomArtFiles();
  mkdirSync(dir, { recursive: true });
  for (const [relative, content] of files) {
    mkdirSync(join(dir, relative, ".."), { recursive: true });
    writeFileSync(join(dir, relative), content);
  }
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !/\.(svg|json)$/.test(entry.name)) continue;
    const relative = join(entry.parentPath, entry.name).slice(dir.length).replace(/^\/+/, "");
    if (!files.has(relative)) rmSync(join(entry.parentPath, entry.name));
  }
  return [...files.keys()];
}
