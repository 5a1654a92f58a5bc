// The shelf units, the keepsakes' pictures (360 × 360 badges) and their small figures that stand
// on the shelf, the floor note's board and the theme swatches.
//
// A shelf unit has a print line strung above it with three clips and three boards of two places;
// `SHELF_PLACES` names the feet of the six places and the three clips in room units. A figure's
// `foot` is the point of its picture that stands on a place (for a print: the point a clip
// holds), `pxPerM` its picture's scale, so the room draws it at PX_PER_M / pxPerM, and `shadowW`
// the width of the contact shadow under it in picture units (none for a print).

import { type Box, type Ink, DAY, circle, ellipse, floorShadow, line, mix, n, path, rect, text } from "./draw.ts";
import { FEET } from "./floor.ts";
import type { Piece } from "./wall.ts";

const SHELF_BOX: Box = { x: 14, y: 180, w: 276, h: 696 };
const L = 28;
const R = 276;
const TOP = 300;
const BOARDS = [470, 640, 810] as const;

export const SHELF_PLACES = {
  /** Feet of the six places, board by board from the top, left then right. */
  places: BOARDS.flatMap((y) => [{ x: 96, y }, { x: 208, y }]),
  /** The print line's three clips. */
  line: [{ x: 84, y: 212 }, { x: 152, y: 216 }, { x: 220, y: 212 }],
};

function shelf(wood: string, back: string, kind: "plain" | "oak" | "walnut" | "white" | "brass"): Piece {
  return {
    box: SHELF_BOX,
    draw: (ink) => {
      const w = ink.c(wood);
      const edge = ink.c(mix(wood, "#000000", 0.18));
      const parts = [floorShadow(ink, 152, FEET.shelf, 130, 7)];
      // The line: two posts on the top with a string between them.
      parts.push(line(`M${L + 12} ${TOP}V196M${R - 12} ${TOP}V196`, ink.c(kind === "brass" ? "#c9a24a" : "#8c6a4c"), 4));
      parts.push(line(`M${L + 12} 202Q152 226 ${R - 12} 202`, ink.c("#6e6559"), 2));
      parts.push(...SHELF_PLACES.line.map((clip) => rect(clip.x - 3, clip.y - 5, 6, 12, ink.c("#c9a24a"), 1.5)));
      if (kind === "brass") {
        parts.push(line(`M${L + 6} ${TOP - 4}V${FEET.shelf}M${R - 6} ${TOP - 4}V${FEET.shelf}`, ink.c("#c9a24a"), 6));
        for (const y of [TOP, ...BOARDS]) parts.push(rect(L - 4, y - 4, R - L + 8, 12, w, 3), line(`M${L} ${y + 10}H${R}`, edge, 2));
        return parts.join("\n");
      }
      parts.push(rect(L + 6, TOP, R - L - 12, BOARDS[2] - TOP, ink.c(back)));
      parts.push(rect(L, TOP - 8, 12, FEET.shelf - TOP + 8, w), rect(R - 12, TOP - 8, 12, FEET.shelf - TOP + 8, w));
      for (const y of [TOP, ...BOARDS]) parts.push(rect(L - 6, y - 10, R - L + 12, 14, w, 2), line(`M${L - 4} ${y + 3}H${R + 4}`, edge, 2));
      parts.push(rect(L + 8, BOARDS[2] + 6, R - L - 16, FEET.shelf - BOARDS[2] - 8, edge));
      if (kind === "white") parts.push(circle(152, BOARDS[2] + 28, 4, ink.c("#c9a24a")));
      return parts.join("\n");
    },
  };
}

export const SHELVES: Record<string, Piece> = {
  default: shelf("#d8bd94", "#e9dcc3", "plain"),
  oak: shelf("#c99c68", "#e0c39b", "oak"),
  walnut: shelf("#6e4a32", "#8a6244", "walnut"),
  white: shelf("#f4f0e8", "#e6e0d4", "white"),
  brass: shelf("#7b5338", "#e9dcc3", "brass"),
};

// --- Keepsakes -------------------------------------------------------------------------------------

export type Pose = "stand" | "lean" | "lie" | "hang" | "print";

type Emblem = (cx: number, cy: number, s: number, ink: Ink) => string;

const TRACK_COLOURS: Record<string, [string, string]> = {
  kept: ["#6e9a5f", "#dce6d0"],
  focus: ["#e08a3c", "#fbe3c8"],
  quiet: ["#6b7fb0", "#dde3f1"],
  checkin: ["#a27cb8", "#ece0f2"],
  together: ["#d9707f", "#f7dde0"],
  home: ["#c9a24a", "#f4e8c8"],
  event: ["#d2543e", "#f8dcd2"],
};

const EMBLEMS: Record<string, Emblem> = {
  check: (x, y, s, ink) => line(`M${n(x - 30 * s)} ${n(y)}l${n(22 * s)} ${n(22 * s)}l${n(40 * s)} ${n(-46 * s)}`, ink.c("#ffffff"), 14 * s),
  leaf: (x, y, s, ink) => ellipse(x, y, 22 * s, 42 * s, ink.c("#ffffff"), { transform: `rotate(35 ${n(x)} ${n(y)})` }) + line(`M${n(x - 22 * s)} ${n(y + 32 * s)}L${n(x + 18 * s)} ${n(y - 26 * s)}`, ink.c("#6e9a5f"), 4 * s),
  timer: (x, y, s, ink) => circle(x, y + 4 * s, 36 * s, ink.c("#ffffff")) + rect(x - 8 * s, y - 46 * s, 16 * s, 12 * s, ink.c("#ffffff"), 3 * s) + line(`M${n(x)} ${n(y + 4 * s)}V${n(y - 20 * s)}M${n(x)} ${n(y + 4 * s)}l${n(16 * s)} ${n(10 * s)}`, ink.c("#e08a3c"), 6 * s),
  hourglass: (x, y, s, ink) => path(`M${n(x - 30 * s)} ${n(y - 44 * s)}H${n(x + 30 * s)}L${n(x + 4 * s)} ${n(y)}L${n(x + 30 * s)} ${n(y + 44 * s)}H${n(x - 30 * s)}L${n(x - 4 * s)} ${n(y)}Z`, ink.c("#ffffff")) + path(`M${n(x - 16 * s)} ${n(y + 38 * s)}H${n(x + 16 * s)}L${n(x)} ${n(y + 20 * s)}Z`, ink.c("#e2a93b")),
  moon: (x, y, s, ink) => path(`M${n(x + 10 * s)} ${n(y - 40 * s)}A${n(40 * s)} ${n(40 * s)} 0 1 0 ${n(x + 40 * s)} ${n(y + 18 * s)}A${n(32 * s)} ${n(32 * s)} 0 0 1 ${n(x + 10 * s)} ${n(y - 40 * s)}Z`, ink.c("#ffffff")),
  calendar: (x, y, s, ink) => rect(x - 36 * s, y - 34 * s, 72 * s, 70 * s, ink.c("#ffffff"), 8 * s) + rect(x - 36 * s, y - 34 * s, 72 * s, 18 * s, ink.c("#f3e3a6"), 6 * s) + line(`M${n(x - 16 * s)} ${n(y + 6 * s)}l${n(10 * s)} ${n(10 * s)}l${n(20 * s)} ${n(-22 * s)}`, ink.c("#a27cb8"), 6 * s),
  sun: (x, y, s, ink) => {
    let rays = "";
    for (let i = 0; i < 8; i += 1) {
      const a = (i / 8) * Math.PI * 2;
      rays += `M${n(x + Math.cos(a) * 34 * s)} ${n(y + Math.sin(a) * 34 * s)}L${n(x + Math.cos(a) * 48 * s)} ${n(y + Math.sin(a) * 48 * s)}`;
    }
    return line(rays, ink.c("#ffffff"), 7 * s) + circle(x, y, 24 * s, ink.c("#ffffff"));
  },
  bag: (x, y, s, ink) => path(`M${n(x - 32 * s)} ${n(y - 16 * s)}H${n(x + 32 * s)}L${n(x + 38 * s)} ${n(y + 40 * s)}H${n(x - 38 * s)}Z`, ink.c("#ffffff")) + line(`M${n(x - 14 * s)} ${n(y - 16 * s)}V${n(y - 28 * s)}A${n(14 * s)} ${n(14 * s)} 0 0 1 ${n(x + 14 * s)} ${n(y - 28 * s)}V${n(y - 16 * s)}`, ink.c("#ffffff"), 6 * s),
  sofa: (x, y, s, ink) => rect(x - 40 * s, y - 20 * s, 80 * s, 34 * s, ink.c("#ffffff"), 10 * s) + rect(x - 48 * s, y - 2 * s, 20 * s, 34 * s, ink.c("#ffffff"), 8 * s) + rect(x + 28 * s, y - 2 * s, 20 * s, 34 * s, ink.c("#ffffff"), 8 * s) + rect(x - 30 * s, y + 14 * s, 60 * s, 18 * s, ink.c("#ffffff"), 4 * s),
  pencil: (x, y, s, ink) => path(`M${n(x - 34 * s)} ${n(y + 34 * s)}l${n(8 * s)} ${n(-24 * s)}l${n(44 * s)} ${n(-44 * s)}l${n(16 * s)} ${n(16 * s)}l${n(-44 * s)} ${n(44 * s)}z`, ink.c("#ffffff")),
  plane: (x, y, s, ink) => path(`M${n(x - 40 * s)} ${n(y)}L${n(x + 42 * s)} ${n(y - 34 * s)}L${n(x + 14 * s)} ${n(y + 38 * s)}L${n(x + 2 * s)} ${n(y + 10 * s)}Z`, ink.c("#ffffff")),
  grid: (x, y, s, ink) => [[-1, -1], [1, -1], [-1, 1], [1, 1]].map(([i, j]) => rect(x + i! * 22 * s - 18 * s, y + j! * 22 * s - 18 * s, 36 * s, 36 * s, ink.c("#ffffff"), 8 * s)).join(""),
  star: (x, y, s, ink) => {
    let d = "";
    for (let i = 0; i < 10; i += 1) {
      const a = -Math.PI / 2 + (i / 10) * Math.PI * 2;
      const r = (i % 2 ? 20 : 46) * s;
      d += `${i ? "L" : "M"}${n(x + Math.cos(a) * r)} ${n(y + Math.sin(a) * r)}`;
    }
    return path(`${d}Z`, ink.c("#ffffff"));
  },
};

type KeepsakeArt = { track: string; emblem: string; label: string; pose: Pose };

/** Each keepsake's badge and how its figure stands on the shelf. */
export const KEEPSAKE_ART: Record<string, KeepsakeArt> = {
  first_habit: { track: "kept", emblem: "check", label: "1", pose: "stand" },
  habits_10: { track: "kept", emblem: "check", label: "10", pose: "stand" },
  habits_50: { track: "kept", emblem: "leaf", label: "50", pose: "lean" },
  habits_100: { track: "kept", emblem: "leaf", label: "100", pose: "stand" },
  habits_250: { track: "kept", emblem: "leaf", label: "250", pose: "lean" },
  habits_500: { track: "kept", emblem: "star", label: "500", pose: "stand" },
  first_focus: { track: "focus", emblem: "timer", label: "1", pose: "stand" },
  focus_1h: { track: "focus", emblem: "timer", label: "1 h", pose: "lie" },
  focus_10h: { track: "focus", emblem: "hourglass", label: "10 h", pose: "stand" },
  focus_25h: { track: "focus", emblem: "hourglass", label: "25 h", pose: "lean" },
  focus_50h: { track: "focus", emblem: "hourglass", label: "50 h", pose: "stand" },
  focus_100h: { track: "focus", emblem: "star", label: "100 h", pose: "stand" },
  detox_first: { track: "quiet", emblem: "moon", label: "1", pose: "lie" },
  detox_7: { track: "quiet", emblem: "moon", label: "7", pose: "lie" },
  detox_30: { track: "quiet", emblem: "moon", label: "30", pose: "lean" },
  detox_100: { track: "quiet", emblem: "star", label: "100", pose: "stand" },
  checkin_7: { track: "checkin", emblem: "calendar", label: "7", pose: "lean" },
  checkin_30: { track: "checkin", emblem: "calendar", label: "30", pose: "lean" },
  days_7: { track: "together", emblem: "sun", label: "7", pose: "lie" },
  days_30: { track: "together", emblem: "sun", label: "30", pose: "stand" },
  days_100: { track: "together", emblem: "sun", label: "100", pose: "lean" },
  days_365: { track: "together", emblem: "star", label: "365", pose: "stand" },
  first_purchase: { track: "home", emblem: "bag", label: "1", pose: "lie" },
  props_10: { track: "home", emblem: "sofa", label: "10", pose: "lean" },
  props_25: { track: "home", emblem: "sofa", label: "25", pose: "stand" },
  props_50: { track: "home", emblem: "sofa", label: "50", pose: "lean" },
  props_75: { track: "home", emblem: "star", label: "75", pose: "stand" },
  first_text: { track: "home", emblem: "pencil", label: "", pose: "print" },
  first_share: { track: "home", emblem: "plane", label: "", pose: "print" },
  widget_added: { track: "home", emblem: "grid", label: "", pose: "print" },
  launch_2026: { track: "event", emblem: "star", label: "2026", pose: "lie" },
};

export const KEEPSAKE_BOX: Box = { x: 0, y: 0, w: 360, h: 360 };

/** The badge: a disc in the track's colour on its pale ring, the emblem, and the count on a ribbon. */
export function keepsakeBody(id: string): string {
  const art = KEEPSAKE_ART[id]!;
  const [colour, pale] = TRACK_COLOURS[art.track]!;
  const ink = DAY;
  const parts = [
    circle(180, 180, 168, pale),
    circle(180, 176, 138, mix(colour, "#000000", 0.12)),
    circle(180, 170, 132, colour),
    circle(180, 170, 112, "none", { stroke: "#ffffff", "stroke-width": 4, opacity: 0.35 }),
    EMBLEMS[art.emblem]!(180, art.label ? 150 : 170, 1.5, ink),
  ];
  if (art.label) {
    parts.push(path(`M84 238H276L262 262L276 286H84L98 262Z`, mix(colour, "#000000", 0.25)), rect(96, 234, 168, 52, "#fffcf6", 10), text(180, 272, 34, "#2b2620", art.label));
  }
  return parts.join("\n");
}

export const FIGURE_BOX: Box = { x: 0, y: 0, w: 200, h: 200 };
/** Picture units per metre of the figures: a figure 150 units tall is a keepsake 25 cm tall. */
export const FIGURE_PX_PER_M = 600;

export function figureFoot(pose: Pose): { x: number; y: number } {
  return pose === "print" || pose === "hang" ? { x: 100, y: 8 } : { x: 100, y: 194 };
}

export function figureShadow(pose: Pose): number {
  return { stand: 110, lean: 120, lie: 170, hang: 0, print: 0 }[pose];
}

/** The keepsake as a thing on the shelf: a medallion on a plinth, a leaning frame, a cushion, or a card. */
export function figureBody(id: string): string {
  const art = KEEPSAKE_ART[id]!;
  const [colour, pale] = TRACK_COLOURS[art.track]!;
  const ink = DAY;
  const emblem = EMBLEMS[art.emblem]!;
  switch (art.pose) {
    case "stand":
      return [
        rect(50, 160, 100, 34, "#8c6a4c", 4),
        rect(50, 160, 100, 8, "#a8825e", 3),
        rect(92, 128, 16, 34, "#c9a24a"),
        circle(100, 80, 62, "#c9a24a"),
        circle(100, 80, 54, colour),
        emblem(100, 80, 0.8, ink),
      ].join("\n");
    case "lean":
      return [
        path(`M40 194L62 38H168L150 194Z`, "#6e4a32"),
        path(`M54 182L72 52H156L140 182Z`, pale),
        circle(104, 116, 42, colour),
        emblem(104, 116, 0.62, ink),
      ].join("\n");
    case "lie":
      return [
        path(`M12 194Q10 150 50 146H150Q190 150 188 194Z`, mix(colour, "#ffffff", 0.35)),
        line(`M30 170Q100 160 170 170`, "#ffffff", 3, { opacity: 0.4 }),
        circle(100, 112, 46, "#c9a24a"),
        circle(100, 112, 40, colour),
        emblem(100, 112, 0.6, ink),
      ].join("\n");
    case "hang":
      return [path(`M84 8L100 96L116 8Z`, colour), circle(100, 128, 56, "#c9a24a"), circle(100, 128, 48, colour), emblem(100, 128, 0.7, ink)].join("\n");
    case "print":
      return [rect(34, 14, 132, 170, "#fffcf6", 4), rect(34, 14, 132, 170, "none", 4, { stroke: "#d9ccb4", "stroke-width": 3 }), rect(50, 34, 100, 100, pale, 4), circle(100, 84, 40, colour), emblem(100, 84, 0.6, ink), line(`M58 156H142M70 170H130`, "#c4b6a0", 5)].join("\n");
  }
}

// --- The floor note's board and the theme swatches -------------------------------------------------------

export const FLOOR_NOTE_BOX: Box = { x: 0, y: 0, w: 1000, h: 300 };
/** Where the floor note's two lines go on the board. */
export const FLOOR_NOTE_TEXT: Box = { x: 150, y: 92, w: 700, h: 150 };

export function floorNoteBody(ink: Ink): string {
  // A loose floorboard lifted at one end, with a card pinned on it for the note.
  let seams = "";
  for (let x = 0; x <= 1000; x += 250) seams += `M${x} 0V60`;
  return [
    rect(0, 0, 1000, 300, ink.c("#c4a273")),
    line(`M0 60H1000M0 240H1000${seams}`, ink.c("#a8875c"), 3),
    path(`M80 74L920 62L940 250L60 262Z`, ink.c("#d8b98c")),
    line(`M90 120L930 108M86 200L934 188`, ink.c("#c4a273"), 3, { opacity: 0.8 }),
    circle(110, 92, 7, ink.c("#8c6a4c")),
    circle(900, 82, 7, ink.c("#8c6a4c")),
    circle(104, 238, 7, ink.c("#8c6a4c")),
    circle(912, 228, 7, ink.c("#8c6a4c")),
    path(`M140 84H860V246H140Z`, ink.c("#fbf6ec"), { transform: "rotate(-0.8 500 165)" }),
  ].join("\n");
}

export const SWATCH_BOX: Box = { x: 0, y: 0, w: 160, h: 160 };

export function swatchBody(palette: { wall: string; floor: string; rug: string; baseboard: string; accent: string; coin: string; dark: boolean }): string {
  return [
    rect(0, 0, 160, 160, palette.wall),
    rect(0, 104, 160, 56, palette.floor),
    rect(0, 98, 160, 8, palette.baseboard),
    rect(98, 24, 42, 54, palette.dark ? "#27305a" : "#cfe6ef", 3),
    line(`M119 24V78M98 51H140`, palette.baseboard, 3),
    circle(palette.dark ? 130 : 108, 36, 6, palette.coin),
    ellipse(72, 132, 52, 12, palette.rug),
    rect(22, 70, 76, 34, palette.accent, 10),
    rect(18, 86, 84, 22, mix(palette.accent, "#000000", 0.15), 8),
  ].join("\n");
}
