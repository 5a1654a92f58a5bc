// What hangs on or looks through the wall: the balcony views, curtains, the poster's frames and
// the prints. Frames and prints come in three shapes: one portrait frame, one wide frame, and a
// trio (a larger frame between two small ones).

import { GLASS } from "./scene.ts";
import { type Box, type Ink, circle, ellipse, glow, group, line, mix, n, path, rect } from "./draw.ts";

export type Piece = {
  readonly box: Box;
  draw(ink: Ink): string;
  /** Where the poster's two lines are written, for the frames. */
  readonly textBox?: Box;
};

// --- Balcony views -----------------------------------------------------------------------------

const G = GLASS;

function sky(ink: Ink, day: string): string {
  const colour = ink.dark ? "#27305a" : day;
  let body = rect(G.x, G.y, G.w, G.h, colour);
  if (ink.dark) {
    const stars = [[30, 40], [90, 22], [150, 60], [200, 30], [60, 110], [180, 120], [120, 150], [220, 90]];
    body += stars.map(([x, y], i) => circle(G.x + x!, G.y + y!, i % 3 === 0 ? 2.4 : 1.6, "#f5eccd")).join("");
    body += circle(G.x + 176, G.y + 64, 20, "#f3e6b8") + circle(G.x + 186, G.y + 58, 17, colour);
  }
  return body;
}

/** The balcony's rail across the foot of the window, the same in every view. */
function railing(ink: Ink): string {
  const y = G.y + G.h - 78;
  let d = `M${G.x} ${y}H${G.x + G.w}M${G.x} ${y + 58}H${G.x + G.w}`;
  for (let x = G.x + 14; x < G.x + G.w; x += 22) d += `M${x} ${y}V${y + 58}`;
  return rect(G.x, y + 58, G.w, 20, ink.c("#b9b2a6")) + line(d, ink.c("#4e4a48"), 4);
}

function view(draw: (ink: Ink) => string): Piece {
  return { box: G, draw: (ink) => [draw(ink), railing(ink)].join("\n") };
}

function hills(ink: Ink, y: number, colour: string, lift: number): string {
  return path(`M${G.x} ${y}Q${G.x + 60} ${y - lift} ${G.x + 130} ${y - lift / 3}T${G.x + G.w} ${y - lift / 2}V${G.y + G.h}H${G.x}Z`, ink.c(colour));
}

function pine(ink: Ink, x: number, base: number, h: number, colour: string): string {
  const w = h * 0.42;
  return path(`M${n(x)} ${n(base - h)}L${n(x + w)} ${n(base)}H${n(x - w)}Z`, ink.c(colour)) + rect(x - 3, base, 6, 10, ink.c("#6b4a32"));
}

const VIEWS: Record<string, Piece> = {
  default: view((ink) => [sky(ink, "#cfe6ef"), ink.dark ? "" : circle(G.x + 60, G.y + 70, 22, "#fff3c4"), hills(ink, G.y + 290, "#a9c79a", 40), hills(ink, G.y + 320, "#86ad7a", 26)].join("")),
  city: view((ink) => {
    let body = sky(ink, "#d6e3ec");
    const blocks = [[0, 170, 46], [44, 120, 40], [82, 200, 52], [132, 150, 36], [166, 230, 44], [208, 130, 40]];
    for (const [x, h, w] of blocks) {
      const top = G.y + G.h - 60 - h!;
      body += rect(G.x + x!, top, w!, h! + 60, ink.c(["#a5b4c4", "#8d9fb3", "#b9c3cc"][x! % 3]!));
      for (let wy = top + 14; wy < G.y + G.h - 80; wy += 26) {
        for (let wx = G.x + x! + 8; wx < G.x + x! + w! - 10; wx += 14) {
          const on = ink.dark && (wx * 7 + wy * 3) % 5 < 2;
          body += rect(wx, wy, 7, 10, on ? ink.lit("#ffd98a") : ink.c("#e8eef3"));
        }
      }
    }
    return body;
  }),
  forest: view((ink) => {
    let body = sky(ink, "#d9ecdf") + hills(ink, G.y + 250, "#9cbf95", 30);
    [[20, 300, 110], [70, 310, 150], [120, 296, 120], [170, 312, 160], [220, 300, 120]].forEach(([x, b, h]) => (body += pine(ink, G.x + x!, G.y + b!, h!, "#4f7c57")));
    [[45, 330, 90], [145, 334, 100], [200, 336, 80]].forEach(([x, b, h]) => (body += pine(ink, G.x + x!, G.y + b!, h!, "#3d6446")));
    return body;
  }),
  sea: view((ink) => {
    const horizon = G.y + 200;
    let body = sky(ink, "#cfe5f2") + rect(G.x, horizon, G.w, G.h - 200, ink.c("#6fa5c4"));
    if (!ink.dark) body += circle(G.x + 150, horizon - 30, 26, "#ffe3a3");
    else body += rect(G.x + 150, horizon + 4, 40, 3, "#f3e6b8", 1.5, { opacity: 0.6 }) + rect(G.x + 158, horizon + 14, 26, 3, "#f3e6b8", 1.5, { opacity: 0.5 });
    for (let y = horizon + 30; y < G.y + G.h - 80; y += 34) body += line(`M${G.x + 20 + (y % 40)} ${y}q12 -8 24 0t24 0`, ink.c("#a9cde0"), 3);
    body += path(`M${G.x + 60} ${horizon - 4}h36l-6 10h-24z`, ink.c("#f4efe6")) + path(`M${G.x + 78} ${horizon - 6}V${horizon - 40}l18 32z`, ink.c("#f4efe6"));
    return body;
  }),
  mountains: view((ink) => {
    let body = sky(ink, "#d3e4f1");
    const peak = (x: number, top: number, w: number, colour: string) =>
      path(`M${G.x + x - w} ${G.y + 320}L${G.x + x} ${G.y + top}L${G.x + x + w} ${G.y + 320}Z`, ink.c(colour)) +
      path(`M${G.x + x - w * 0.26} ${G.y + top + (320 - top) * 0.26}L${G.x + x} ${G.y + top}L${G.x + x + w * 0.26} ${G.y + top + (320 - top) * 0.26}l-10 8-10-6-12 8z`, ink.c("#f7f9fb"));
    body += peak(70, 150, 120, "#8a9bb0") + peak(170, 110, 130, "#71839b") + hills(ink, G.y + 320, "#9fbd8f", 20);
    return body;
  }),
  snow: view((ink) => {
    let body = sky(ink, "#dfe8f0") + hills(ink, G.y + 280, "#f4f7fa", 30);
    body += pine(ink, G.x + 70, G.y + 290, 150, "#55785f") + pine(ink, G.x + 170, G.y + 300, 120, "#55785f");
    body += path(`M${G.x + 70} ${G.y + 140}l22 52h-44z`, ink.c("#ffffff")) + path(`M${G.x + 170} ${G.y + 180}l18 40h-36z`, ink.c("#ffffff"));
    [[30, 60], [110, 40], [200, 80], [140, 110], [50, 180], [210, 200], [100, 230]].forEach(([x, y]) => (body += circle(G.x + x!, G.y + y!, 3.2, ink.c("#ffffff"))));
    return body;
  }),
};

// --- Curtains ----------------------------------------------------------------------------------

const CURTAIN_BOX: Box = { x: 660, y: 70, w: 340, h: 600 };

function curtains(cloth: string, fold: string, rod: string, ties = true): Piece {
  return {
    box: CURTAIN_BOX,
    draw: (ink) => {
      const panel = (x: number, w: number, towards: number) => {
        // Hung from the rod, gathered at the tie-back and falling out again to the hem.
        const waist = 420;
        const pull = towards * (ties ? 18 : 0);
        const d = `M${x} 96H${x + w}C${x + w + pull} ${waist - 80} ${x + w + pull} ${waist} ${x + w + pull * 0.4} ${waist + 20}L${x + w + 6 * towards} 652Q${x + w / 2} 662 ${x - 6 * towards} 652L${x + pull * 0.4} ${waist + 20}C${x + pull} ${waist} ${x + pull} ${waist - 80} ${x} 96Z`;
        let folds = "";
        for (let k = 1; k < 4; k += 1) folds += `M${x + (w * k) / 4} 100V${waist - 30}M${x + (w * k) / 4 + pull * 0.6} ${waist + 40}V646`;
        const tie = ties ? rect(x + pull * 0.5 - 4, waist - 6, w + 8, 14, ink.c(fold), 6) : "";
        return path(d, ink.c(cloth)) + line(folds, ink.c(fold), 3, { opacity: 0.7 }) + tie;
      };
      return [
        panel(672, 74, 1),
        panel(914, 74, -1),
        rect(666, 80, 328, 9, ink.c(rod), 4.5),
        circle(668, 84.5, 9, ink.c(rod)),
        circle(992, 84.5, 9, ink.c(rod)),
      ].join("\n");
    },
  };
}

const CURTAINS: Record<string, Piece> = {
  default: curtains("#f4efe4", "#ddd3c1", "#b99a74", false),
  linen: curtains("#e9dcc3", "#cbb898", "#8c6a4c"),
  sage: curtains("#a9bb98", "#8a9d79", "#6a5240"),
  rust: curtains("#c46a3e", "#a2532c", "#5a3a2a"),
  navy: curtains("#3f557a", "#2f4161", "#c9a24a"),
  blush: curtains("#e7b8ab", "#cf998b", "#b48c5c"),
};

// --- Frames for the poster -------------------------------------------------------------------

const FRAME_COLOURS: Record<string, [string, string]> = {
  plain: ["#d9b98f", "#c4a173"],
  black: ["#2f2b28", "#494340"],
  white: ["#f7f3ec", "#ddd6ca"],
  oak: ["#c99c68", "#b2844f"],
  walnut: ["#6e4a32", "#8a6244"],
  brass: ["#c9a24a", "#e8cc7c"],
  sage: ["#8fa586", "#a9bca0"],
};

function framed(ink: Ink, b: Box, colours: [string, string], border: number, paper: string): string {
  const [frame, edge] = colours;
  return [
    rect(b.x + 4, b.y + 6, b.w, b.h, "#000000", 3, { opacity: ink.dark ? 0.3 : 0.12 }),
    rect(b.x, b.y, b.w, b.h, ink.c(frame), 3),
    line(`M${b.x + 2} ${b.y + 2}H${b.x + b.w - 2}`, ink.c(edge), 2.5),
    rect(b.x + border, b.y + border, b.w - 2 * border, b.h - 2 * border, ink.c(paper)),
    line(`M${b.x + border} ${b.y + border + 1}H${b.x + b.w - border}`, "#000000", 2, { opacity: 0.12 }),
  ].join("");
}

function inset(b: Box, by: number): Box {
  return { x: b.x + by, y: b.y + by, w: b.w - 2 * by, h: b.h - 2 * by };
}

const POSTER_SINGLE: Box = { x: 365, y: 110, w: 170, h: 220 };
const POSTER_WIDE: Box = { x: 310, y: 132, w: 280, h: 178 };
const POSTER_TRIO = { centre: { x: 384, y: 116, w: 132, h: 200 }, left: { x: 312, y: 168, w: 60, h: 84 }, right: { x: 528, y: 168, w: 60, h: 84 } };

/** A little mark under the poster's lines: a sprig, so an empty poster still reads as one. */
function sprig(ink: Ink, cx: number, y: number): string {
  return line(`M${cx - 14} ${y}H${cx + 14}`, ink.c("#a58f73"), 2) + ellipse(cx, y - 4, 4, 2.4, ink.c("#8fa586"));
}

function posterFrame(shape: "single" | "wide" | "trio", colour: string): Piece {
  const colours = FRAME_COLOURS[colour]!;
  const paper = "#fbf6ec";
  if (shape === "trio") {
    const { centre, left, right } = POSTER_TRIO;
    const textBox = inset(centre, 22);
    return {
      box: { x: 306, y: 110, w: 292, h: 214 },
      textBox: { ...textBox, h: textBox.h - 18 },
      draw: (ink) => {
        const side = (b: Box, dots: number) => {
          let body = framed(ink, b, colours, 7, paper);
          for (let i = 0; i < dots; i += 1) body += circle(b.x + b.w / 2, b.y + 24 + i * 18, 5, ink.c(["#e2683c", "#e2a93b", "#8fa586"][i]!));
          return body;
        };
        return [side(left, 3), framed(ink, centre, colours, 10, paper), sprig(ink, centre.x + centre.w / 2, centre.y + centre.h - 26), side(right, 2)].join("\n");
      },
    };
  }
  const b = shape === "single" ? POSTER_SINGLE : POSTER_WIDE;
  const border = shape === "single" ? 12 : 11;
  const textBox = inset(b, border + 12);
  return {
    box: { x: b.x, y: b.y, w: b.w + 4, h: b.h + 6 },
    textBox: { ...textBox, h: textBox.h - 16 },
    draw: (ink) => [framed(ink, b, colours, border, paper), sprig(ink, b.x + b.w / 2, b.y + b.h - border - 14)].join("\n"),
  };
}

const POSTERS: Record<string, Piece> = {
  default: posterFrame("single", "plain"),
  black: posterFrame("single", "black"),
  white: posterFrame("single", "white"),
  oak: posterFrame("single", "oak"),
  walnut: posterFrame("single", "walnut"),
  brass: posterFrame("single", "brass"),
  sage: posterFrame("single", "sage"),
  wide_black: posterFrame("wide", "black"),
  wide_oak: posterFrame("wide", "oak"),
  wide_white: posterFrame("wide", "white"),
  wide_brass: posterFrame("wide", "brass"),
  trio_black: posterFrame("trio", "black"),
  trio_oak: posterFrame("trio", "oak"),
  trio_white: posterFrame("trio", "white"),
};

// --- Prints --------------------------------------------------------------------------------------

const PRINT_SINGLE: Box = { x: 378, y: 362, w: 144, h: 184 };
const PRINT_WIDE: Box = { x: 312, y: 376, w: 276, h: 156 };
const PRINT_TRIO: Box[] = [
  { x: 314, y: 392, w: 84, h: 112 },
  { x: 408, y: 392, w: 84, h: 112 },
  { x: 502, y: 392, w: 84, h: 112 },
];

type Picture = (ink: Ink, b: Box, index: number) => string;

function printPiece(boxes: readonly Box[], frame: [string, string], picture: Picture): Piece {
  const outer = {
    x: Math.min(...boxes.map((b) => b.x)),
    y: Math.min(...boxes.map((b) => b.y)),
    w: Math.max(...boxes.map((b) => b.x + b.w)) - Math.min(...boxes.map((b) => b.x)) + 4,
    h: Math.max(...boxes.map((b) => b.y + b.h)) - Math.min(...boxes.map((b) => b.y)) + 6,
  };
  return {
    box: outer,
    draw: (ink) =>
      boxes
        .map((b, i) => {
          const inner = inset(b, 14);
          return framed(ink, b, frame, 5, "#fffdf8") + picture(ink, inner, i);
        })
        .join("\n"),
  };
}

const DARK_WOOD: [string, string] = ["#4b3a2d", "#65503f"];
const THIN_BLACK: [string, string] = ["#2f2b28", "#494340"];
const THIN_OAK: [string, string] = ["#c99c68", "#dcb587"];

const P: Record<string, Picture> = {
  abstract: (ink, b) => rect(b.x, b.y, b.w, b.h, ink.c("#f1e3cf")) + path(`M${b.x + 20} ${b.y + b.h}V${b.y + b.h * 0.55}a${(b.w - 40) / 2} ${(b.w - 40) / 2} 0 0 1 ${b.w - 40} 0V${b.y + b.h}Z`, ink.c("#d9825b")) + circle(b.x + b.w * 0.72, b.y + b.h * 0.24, b.w * 0.12, ink.c("#e2a93b")),
  cat: (ink, b) => {
    const cx = b.x + b.w / 2;
    const base = b.y + b.h - 16;
    return [
      rect(b.x, b.y, b.w, b.h, ink.c("#f4dcc4")),
      ellipse(cx, base - 30, 30, 34, ink.c("#e9812a")),
      circle(cx, base - 78, 22, ink.c("#e9812a")),
      path(`M${cx - 20} ${base - 90}l4 -22 14 12zM${cx + 20} ${base - 90}l-4 -22 -14 12z`, ink.c("#e9812a")),
      line(`M${cx + 28} ${base - 6}q28 -6 14 -40`, ink.c("#e9812a"), 8),
      line(`M${cx - 10} ${base - 80}h4M${cx + 6} ${base - 80}h4`, ink.c("#5a3a22"), 3),
    ].join("");
  },
  fern: (ink, b) => {
    const x = b.x + b.w / 2;
    let body = rect(b.x, b.y, b.w, b.h, ink.c("#eef0e2")) + line(`M${x} ${b.y + b.h - 10}Q${x - 6} ${b.y + b.h / 2} ${x + 8} ${b.y + 14}`, ink.c("#5d7f52"), 3);
    for (let i = 0; i < 7; i += 1) {
      const y = b.y + b.h - 30 - i * ((b.h - 50) / 7);
      const len = 34 - i * 3.5;
      body += ellipse(x - len / 2 - 2, y, len / 2, 4.5, ink.c("#6e9a5f"), { transform: `rotate(-24 ${n(x)} ${n(y)})` });
      body += ellipse(x + len / 2 + 2, y - 4, len / 2, 4.5, ink.c("#6e9a5f"), { transform: `rotate(24 ${n(x)} ${n(y)})` });
    }
    return body;
  },
  moon: (ink, b) => {
    const bg = ink.c("#2c3a5e");
    let body = rect(b.x, b.y, b.w, b.h, bg) + circle(b.x + b.w * 0.5, b.y + b.h * 0.42, 32, ink.c("#f3e3a6")) + circle(b.x + b.w * 0.5 + 14, b.y + b.h * 0.42 - 8, 28, bg);
    [[0.2, 0.2], [0.8, 0.15], [0.75, 0.7], [0.25, 0.78], [0.6, 0.86]].forEach(([fx, fy]) => (body += circle(b.x + b.w * fx!, b.y + b.h * fy!, 2.2, ink.c("#f3e3a6"))));
    return body;
  },
  sun: (ink, b) => {
    const cx = b.x + b.w / 2;
    const cy = b.y + b.h * 0.4;
    let rays = "";
    for (let i = 0; i < 12; i += 1) {
      const a = (i / 12) * Math.PI * 2;
      rays += `M${n(cx + Math.cos(a) * 34)} ${n(cy + Math.sin(a) * 34)}L${n(cx + Math.cos(a) * 46)} ${n(cy + Math.sin(a) * 46)}`;
    }
    return rect(b.x, b.y, b.w, b.h, ink.c("#fbeed3")) + line(rays, ink.c("#e2a93b"), 4) + circle(cx, cy, 26, ink.c("#e9a23b")) + path(`M${b.x} ${b.y + b.h}V${b.y + b.h - 40}Q${cx} ${b.y + b.h - 80} ${b.x + b.w} ${b.y + b.h - 36}V${b.y + b.h}Z`, ink.c("#d9825b"));
  },
  waves: (ink, b) => {
    let body = rect(b.x, b.y, b.w, b.h, ink.c("#eaf2f3"));
    ["#9cc6d3", "#6fa5c4", "#47698a", "#2f4a68"].forEach((colour, i) => {
      const y = b.y + b.h * (0.35 + i * 0.16);
      body += path(`M${b.x} ${n(y)}q${b.w / 4} -16 ${b.w / 2} 0t${b.w / 2} 0V${b.y + b.h}H${b.x}Z`, ink.c(colour));
    });
    return body;
  },
  mountains: (ink, b) =>
    rect(b.x, b.y, b.w, b.h, ink.c("#f3ead8")) +
    path(`M${b.x} ${b.y + b.h}L${b.x + b.w * 0.35} ${b.y + b.h * 0.3}L${b.x + b.w * 0.7} ${b.y + b.h}Z`, ink.c("#7f8f86")) +
    path(`M${b.x + b.w * 0.3} ${b.y + b.h}L${b.x + b.w * 0.68} ${b.y + b.h * 0.44}L${b.x + b.w} ${b.y + b.h * 0.9}V${b.y + b.h}Z`, ink.c("#5d6e66")) +
    path(`M${b.x + b.w * 0.35} ${b.y + b.h * 0.3}l-12 18 8 -2 4 8 6 -8 8 2z`, ink.c("#ffffff")) +
    circle(b.x + b.w * 0.78, b.y + b.h * 0.2, 12, ink.c("#e2683c")),
  lemons: (ink, b) => {
    let body = rect(b.x, b.y, b.w, b.h, ink.c("#e6eef5"));
    [[0.32, 0.36], [0.66, 0.5], [0.38, 0.7]].forEach(([fx, fy]) => {
      const x = b.x + b.w * fx!;
      const y = b.y + b.h * fy!;
      body += ellipse(x, y, 24, 18, ink.c("#f2cc3e"), { transform: `rotate(-20 ${n(x)} ${n(y)})` }) + ellipse(x + 16, y - 18, 10, 4.5, ink.c("#5d8c4e"), { transform: `rotate(-40 ${n(x + 16)} ${n(y - 18)})` });
    });
    return body;
  },
  birds: (ink, b) => {
    let body = rect(b.x, b.y, b.w, b.h, ink.c("#eef3ee")) + line(`M${b.x} ${b.y + b.h * 0.72}Q${b.x + b.w * 0.5} ${b.y + b.h * 0.64} ${b.x + b.w} ${b.y + b.h * 0.76}`, ink.c("#7a5a40"), 4);
    [[0.3, 0.25], [0.55, 0.36], [0.72, 0.2]].forEach(([fx, fy]) => {
      const x = b.x + b.w * fx!;
      const y = b.y + b.h * fy!;
      body += line(`M${n(x - 12)} ${n(y - 4)}q6 -6 12 4q6 -10 12 -4`, ink.c("#47698a"), 3);
    });
    body += ellipse(b.x + b.w * 0.45, b.y + b.h * 0.66, 13, 10, ink.c("#e2683c")) + circle(b.x + b.w * 0.45 + 10, b.y + b.h * 0.66 - 8, 6, ink.c("#e2683c"));
    return body;
  },
  city: (ink, b) => {
    let body = rect(b.x, b.y, b.w, b.h, ink.c("#f6e3c9"));
    [[0, 0.5, 0.22], [0.2, 0.3, 0.2], [0.38, 0.45, 0.24], [0.6, 0.22, 0.18], [0.78, 0.4, 0.22]].forEach(([fx, fh, fw], i) => {
      body += rect(b.x + b.w * fx!, b.y + b.h * fh!, b.w * fw!, b.h * (1 - fh!), ink.c(i % 2 ? "#47698a" : "#6f8fae"));
    });
    return body + circle(b.x + b.w * 0.2, b.y + b.h * 0.16, 10, ink.c("#e2683c"));
  },
  map: (ink, b) =>
    rect(b.x, b.y, b.w, b.h, ink.c("#f3ecd6")) +
    path(`M${b.x} ${b.y + b.h * 0.3}Q${b.x + b.w * 0.5} ${b.y + b.h * 0.5} ${b.x + b.w} ${b.y + b.h * 0.36}V${b.y + b.h * 0.46}Q${b.x + b.w * 0.5} ${b.y + b.h * 0.6} ${b.x} ${b.y + b.h * 0.4}Z`, ink.c("#9cc6d3")) +
    line(`M${b.x + b.w * 0.2} ${b.y}V${b.y + b.h}M${b.x} ${b.y + b.h * 0.75}H${b.x + b.w}M${b.x + b.w * 0.7} ${b.y}L${b.x + b.w * 0.55} ${b.y + b.h}`, ink.c("#d9b98f"), 3) +
    path(`M${b.x + b.w * 0.62} ${b.y + b.h * 0.66}c-8 -10 -10 -14 -10 -19a10 10 0 0 1 20 0c0 5 -2 9 -10 19z`, ink.c("#e2683c")),
  dunes: (ink, b) =>
    rect(b.x, b.y, b.w, b.h, ink.c("#f7e6cc")) +
    circle(b.x + b.w * 0.7, b.y + b.h * 0.3, 16, ink.c("#e2683c")) +
    path(`M${b.x} ${b.y + b.h * 0.62}Q${b.x + b.w * 0.3} ${b.y + b.h * 0.4} ${b.x + b.w * 0.6} ${b.y + b.h * 0.66}T${b.x + b.w} ${b.y + b.h * 0.58}V${b.y + b.h}H${b.x}Z`, ink.c("#e2b27a")) +
    path(`M${b.x} ${b.y + b.h * 0.82}Q${b.x + b.w * 0.45} ${b.y + b.h * 0.62} ${b.x + b.w} ${b.y + b.h * 0.84}V${b.y + b.h}H${b.x}Z`, ink.c("#c98a52")),
  forest: (ink, b) => {
    let body = rect(b.x, b.y, b.w, b.h, ink.c("#eaf0e4"));
    for (let i = 0; i < 9; i += 1) {
      const x = b.x + 14 + i * ((b.w - 28) / 8);
      const h = 50 + ((i * 37) % 40);
      body += path(`M${n(x)} ${n(b.y + b.h - 8 - h)}l${n(h * 0.3)} ${n(h)}h${n(-h * 0.6)}z`, ink.c(i % 2 ? "#4f7c57" : "#6e9a5f"));
    }
    return body;
  },
  sea: (ink, b) =>
    rect(b.x, b.y, b.w, b.h, ink.c("#e3eff4")) +
    rect(b.x, b.y + b.h * 0.55, b.w, b.h * 0.45, ink.c("#6fa5c4")) +
    path(`M${b.x + b.w * 0.4} ${b.y + b.h * 0.55}h50l-8 10h-34z`, ink.c("#7a5a40")) +
    path(`M${b.x + b.w * 0.4 + 22} ${b.y + b.h * 0.53}V${b.y + b.h * 0.2}l26 30z`, ink.c("#fbf6ec")) +
    line(`M${b.x + 20} ${b.y + b.h * 0.75}h40M${b.x + b.w - 80} ${b.y + b.h * 0.85}h50`, ink.c("#a9cde0"), 3),
  leaves: (ink, b, i) => {
    const colours = ["#6e9a5f", "#8fa586", "#4f7c57"];
    const cx = b.x + b.w / 2;
    const cy = b.y + b.h / 2;
    return rect(b.x, b.y, b.w, b.h, ink.c(["#f1ebdc", "#ece3d2", "#f4eee2"][i]!)) + ellipse(cx, cy, 16, 34, ink.c(colours[i]!), { transform: `rotate(${[-20, 0, 20][i]} ${n(cx)} ${n(cy)})` }) + line(`M${n(cx)} ${n(cy + 36)}V${n(cy - 28)}`, ink.c("#3f5f3a"), 2);
  },
  planets: (ink, b, i) => {
    const cx = b.x + b.w / 2;
    const cy = b.y + b.h / 2;
    let body = rect(b.x, b.y, b.w, b.h, ink.c("#26305a")) + circle(cx, cy, [16, 22, 12][i]!, ink.c(["#e2683c", "#e2a93b", "#9cc6d3"][i]!));
    if (i === 1) body += ellipse(cx, cy, 34, 7, "none", { stroke: ink.c("#f3e3a6"), "stroke-width": 3 });
    return body + circle(b.x + 10, b.y + 12, 1.6, ink.c("#f3e3a6")) + circle(b.x + b.w - 12, b.y + b.h - 14, 1.6, ink.c("#f3e3a6"));
  },
};

const ARTS: Record<string, Piece> = {
  default: printPiece([PRINT_SINGLE], THIN_OAK, P.abstract!),
  cat: printPiece([PRINT_SINGLE], THIN_BLACK, P.cat!),
  fern: printPiece([PRINT_SINGLE], THIN_OAK, P.fern!),
  moon: printPiece([PRINT_SINGLE], THIN_BLACK, P.moon!),
  sun: printPiece([PRINT_SINGLE], THIN_OAK, P.sun!),
  waves: printPiece([PRINT_SINGLE], DARK_WOOD, P.waves!),
  mountains: printPiece([PRINT_SINGLE], DARK_WOOD, P.mountains!),
  lemons: printPiece([PRINT_SINGLE], THIN_OAK, P.lemons!),
  birds: printPiece([PRINT_SINGLE], DARK_WOOD, P.birds!),
  city: printPiece([PRINT_SINGLE], THIN_BLACK, P.city!),
  map: printPiece([PRINT_SINGLE], DARK_WOOD, P.map!),
  wide_dunes: printPiece([PRINT_WIDE], THIN_OAK, P.dunes!),
  wide_forest: printPiece([PRINT_WIDE], DARK_WOOD, P.forest!),
  wide_sea: printPiece([PRINT_WIDE], THIN_BLACK, P.sea!),
  trio_leaves: printPiece(PRINT_TRIO, THIN_OAK, P.leaves!),
  trio_planets: printPiece(PRINT_TRIO, THIN_BLACK, P.planets!),
};

export const WALL_LAYERS: Record<string, Record<string, Piece>> = { view: VIEWS, curtains: CURTAINS, poster: POSTERS, art: ARTS };

export { glow, mix, group };
