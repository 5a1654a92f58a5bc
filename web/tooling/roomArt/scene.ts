// The room's fixed scene and where each layer stands in it. The room is seen from the front:
// the back wall down to the skirting, then the floor, whose boards close up towards the wall.
// Pieces against the wall stand on the floor just below the skirting; pieces further forward
// stand lower on the canvas. Units are the room's canvas units (1000 × 1250).

import { tuning } from "../../src/tuning.ts";
import { DARK, type Box, type Ink, line, path, rect } from "./draw.ts";

export const ROOM = {
  width: tuning.room.canvas.width,
  height: tuning.room.canvas.height,
  wallBottom: tuning.room.wallBottom,
  baseboardBottom: tuning.room.baseboardBottom,
} as const;
/** Canvas units per metre at the back of the room, where the shelf stands. */
export const PX_PER_M = 250;
/** The wall's colour when no wall piece is chosen. */
export const DEFAULT_WALL = "#e6dac4";

/** The window's glass, which the balcony view fills. */
export const GLASS: Box = { x: 712, y: 122, w: 236, h: 376 };
const FRAME = { x: 692, y: 102, w: 276, h: 416 };

/** The order the layers are painted in, back to front; "scene" is the fixed scene's picture. */
export const PAINT_ORDER = [
  "wall",
  "view",
  "scene",
  "rug",
  "curtains",
  "shelf",
  "poster",
  "art",
  "side_lamp",
  "sofa",
  "nightstand",
  "desk",
  "desk_chair",
  "coffee_table",
  "coffee_items",
  "island",
  "jar",
  "stools",
  "cat_bed",
] as const;

/** Floor boards: lines closer together towards the wall, joints staggered board by board. */
function floorBoards(ink: Ink): string {
  const top = ROOM.baseboardBottom;
  const rows: number[] = [];
  for (let i = 1; i <= 9; i += 1) rows.push(top + (ROOM.height - top) * (i / 9) ** 1.35);
  let d = rows.map((y) => `M0 ${Math.round(y)}H1000`).join("");
  let previous: number = top;
  rows.forEach((y, row) => {
    for (let x = (row % 2) * 130 + 90; x < 1000; x += 260) d += `M${x} ${Math.round(previous + 3)}V${Math.round(y - 3)}`;
    previous = y;
  });
  return line(d, ink.c("#c4a273"), 2.2);
}

export function sceneBody(ink: Ink): string {
  const { wallBottom, baseboardBottom } = ROOM;
  const parts = [
    // Under the ceiling and along the floor the wall is a shade darker.
    rect(0, 0, 1000, 26, "#000000", 0, { opacity: 0.05 }),
    rect(0, baseboardBottom, 1000, ROOM.height - baseboardBottom, ink.c("#d8b98c")),
    floorBoards(ink),
    rect(0, baseboardBottom, 1000, 30, "#000000", 0, { opacity: ink.dark ? 0.16 : 0.07 }),
    rect(0, wallBottom, 1000, baseboardBottom - wallBottom, ink.c("#f2e9d8")),
    rect(0, wallBottom, 1000, 4, ink.c("#d9ccb4")),
  ];
  if (ink.dark) {
    // Evening over whatever colour the wall is painted, leaving the glass clear for the view.
    const g = GLASS;
    parts.unshift(
      path(`M0 0H1000V${wallBottom}H0ZM${g.x} ${g.y}V${g.y + g.h}H${g.x + g.w}V${g.y}Z`, DARK.c("#0f0e1f"), { opacity: 0.74, "fill-rule": "evenodd" }),
    );
  }
  const f = FRAME;
  const g = GLASS;
  const frame = ink.c("#f6efe2");
  const shade = ink.c("#d6c9b2");
  parts.push(
    // The window: a deep frame, a cross of glazing bars and a sill with its shadow.
    path(`M${f.x} ${f.y}H${f.x + f.w}V${f.y + f.h}H${f.x}ZM${g.x} ${g.y}V${g.y + g.h}H${g.x + g.w}V${g.y}Z`, frame, { "fill-rule": "evenodd" }),
    line(`M${g.x} ${g.y + 2}H${g.x + g.w}M${g.x + 2} ${g.y}V${g.y + g.h}`, shade, 4),
    rect(g.x + g.w / 2 - 4, g.y, 8, g.h, frame),
    rect(g.x, g.y + 150, g.w, 8, frame),
    rect(f.x - 14, f.y + f.h - 6, f.w + 28, 20, ink.c("#fbf5ea"), 5),
    rect(f.x - 8, f.y + f.h + 14, f.w + 16, 6, "#000000", 3, { opacity: 0.08 }),
  );
  return parts.join("\n");
}

export const SCENE_BOX: Box = { x: 0, y: 0, w: ROOM.width, h: ROOM.height };
