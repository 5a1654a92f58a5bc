// The furniture standing on the floor, from the back row (feet just below the skirting) to the
// front (the cat's bed). Each piece stands on its layer's foot line, so any piece of a layer
// takes the same place in the room; the lamps are lit in the dark version.

import { type Box, type Ink, circle, ellipse, floorShadow, glow, group, line, mix, n, path, rect, roundRect } from "./draw.ts";
import type { Piece } from "./wall.ts";

/** A piece's foot line and middle, for what stands on top of or in front of it. */
export const FEET = {
  shelf: 862,
  side_lamp: 890,
  sofa: 886,
  nightstand: 888,
  desk: 872,
  desk_chair: 966,
  coffee_table: 1052,
  island: 1140,
  stools: 1232,
  cat_bed: 1216,
} as const;
/** Where pieces stand on the coffee table's top, and on the island's counter. */
export const TABLE_TOP = 962;
export const COUNTER_TOP = 934;

// --- Sofa lamps (floor lamps beside the sofa) --------------------------------------------------------

const LAMP_BOX: Box = { x: 160, y: 290, w: 316, h: 610 };
const ARC_BOX: Box = { x: 250, y: 300, w: 400, h: 600 };

function floorLamp(pole: string, shade: string, kind: "cone" | "paper" | "mushroom" | "drum"): Piece {
  const x = 318;
  const foot = FEET.side_lamp;
  return {
    box: LAMP_BOX,
    draw: (ink) => {
      const lit = (hex: string) => (ink.dark ? ink.lit(mix(hex, "#fff1c9", 0.55)) : ink.c(hex));
      const parts = [floorShadow(ink, x, foot, 46, 8)];
      let top = 430;
      let head = "";
      if (kind === "cone") {
        top = 420;
        head = path(`M${x - 30} ${top}H${x + 30}L${x + 50} ${top + 64}H${x - 50}Z`, lit(shade));
      } else if (kind === "paper") {
        top = 440;
        head = circle(x, top, 46, lit(shade)) + line(`M${x - 44} ${top - 12}H${x + 44}M${x - 46} ${top + 4}H${x + 46}M${x - 42} ${top + 20}H${x + 42}`, ink.c(mix(shade, "#b8a88e", 0.5)), 2);
      } else if (kind === "mushroom") {
        top = 420;
        head = path(`M${x - 58} ${top + 52}Q${x - 58} ${top - 14} ${x} ${top - 14}Q${x + 58} ${top - 14} ${x + 58} ${top + 52}Z`, lit(shade)) + rect(x - 58, top + 50, 116, 6, ink.c(mix(shade, "#000000", 0.2)), 3);
      } else {
        top = 428;
        head = rect(x - 40, top, 80, 62, lit(shade), 4);
      }
      const legs =
        kind === "paper"
          ? line(`M${x} ${top + 40}L${x - 34} ${foot}M${x} ${top + 40}L${x + 34} ${foot}M${x} ${top + 40}V${foot}`, ink.c(pole), 5)
          : line(`M${x} ${top + 40}V${foot - 8}`, ink.c(pole), 6) + ellipse(x, foot - 6, 32, 8, ink.c(pole));
      if (ink.dark) parts.push(glow(x, top + 36, 150), path(`M${x - 48} ${top + 64}L${x - 110} ${foot}H${x + 110}L${x + 48} ${top + 64}Z`, "#ffd27a", { opacity: 0.08 }));
      parts.push(legs, head);
      return parts.join("\n");
    },
  };
}

function arcLamp(ink: Ink): string {
  const base = 300;
  const foot = FEET.side_lamp;
  const shadeX = 500;
  const shadeY = 500;
  const parts = [floorShadow(ink, base, foot, 40, 8)];
  if (ink.dark) parts.push(glow(shadeX, shadeY + 20, 140), path(`M${shadeX - 36} ${shadeY + 30}L${shadeX - 90} ${foot}H${shadeX + 90}L${shadeX + 36} ${shadeY + 30}Z`, "#ffd27a", { opacity: 0.08 }));
  parts.push(
    line(`M${base} ${foot - 10}V560Q${base} 360 ${shadeX} 370V${shadeY - 28}`, ink.c("#3a3634"), 6),
    rect(base - 26, foot - 22, 52, 18, ink.c("#3a3634"), 6),
    path(`M${shadeX - 38} ${shadeY + 28}Q${shadeX - 38} ${shadeY - 30} ${shadeX} ${shadeY - 30}Q${shadeX + 38} ${shadeY - 30} ${shadeX + 38} ${shadeY + 28}Z`, ink.dark ? "#fff0c4" : ink.c("#f1ece3")),
  );
  return parts.join("\n");
}

const SIDE_LAMPS: Record<string, Piece> = {
  default: floorLamp("#3a3634", "#f4efe4", "drum"),
  brass: floorLamp("#c9a24a", "#f1e3c2", "cone"),
  paper: floorLamp("#a07b55", "#fbf7ee", "paper"),
  mushroom: floorLamp("#d9825b", "#f2c8a4", "mushroom"),
  arc: { box: ARC_BOX, draw: arcLamp },
};

// --- Sofas ---------------------------------------------------------------------------------------------

const SOFA_BOX: Box = { x: 270, y: 600, w: 360, h: 300 };

type SofaStyle = { cloth: string; shade: string; legs: string; pillow: string; round: number; buttons?: boolean };

function sofa(style: SofaStyle): Piece {
  const left = 282;
  const right = 618;
  const foot = FEET.sofa;
  return {
    box: SOFA_BOX,
    draw: (ink) => {
      const cloth = ink.c(style.cloth);
      const shade = ink.c(style.shade);
      const r = style.round;
      const parts = [floorShadow(ink, 450, foot, 170, 10)];
      parts.push(
        line(`M${left + 26} ${foot - 22}V${foot - 2}M${right - 26} ${foot - 22}V${foot - 2}`, ink.c(style.legs), 8),
        rect(left + 30, 646, 132, 120, cloth, r),
        rect(left + 174, 646, 132, 120, cloth, r),
        line(`M${left + 44} ${660}H${left + 148}M${left + 188} ${660}H${left + 292}`, "#ffffff", 3, { opacity: 0.16 }),
        rect(left + 10, 750, right - left - 20, 96, shade, r * 0.6),
        rect(left + 30, 742, 136, 46, cloth, r * 0.7),
        rect(left + 172, 742, 136, 46, cloth, r * 0.7),
        rect(left, 704, 48, 150, cloth, r),
        rect(right - 48, 704, 48, 150, cloth, r),
        rect(left + 6, 712, 36, 10, "#ffffff", 5, { opacity: 0.14 }),
        rect(right - 42, 712, 36, 10, "#ffffff", 5, { opacity: 0.14 }),
        path(`M${left + 64} 742q-6 -44 26 -52q40 -6 44 30q2 22 -4 24z`, ink.c(style.pillow)),
      );
      if (style.buttons) for (const x of [left + 70, left + 120, left + 214, left + 264]) parts.push(circle(x, 700, 3.5, ink.c(style.shade)));
      return parts.join("\n");
    },
  };
}

const SOFAS: Record<string, Piece> = {
  default: sofa({ cloth: "#a9b4bd", shade: "#8e9aa5", legs: "#6b4a32", pillow: "#e2a93b", round: 16 }),
  cloud: sofa({ cloth: "#f3eee6", shade: "#ddd5c8", legs: "#c9b79c", pillow: "#9cc6d3", round: 34 }),
  velvet: sofa({ cloth: "#4f7a64", shade: "#3e6451", legs: "#c9a24a", pillow: "#e7b8ab", round: 20 }),
  linen: sofa({ cloth: "#ddd0b9", shade: "#c6b89f", legs: "#8c6a4c", pillow: "#d9825b", round: 14 }),
  leather: sofa({ cloth: "#a5603a", shade: "#87492a", legs: "#3a2a20", pillow: "#e9dcc3", round: 12, buttons: true }),
};

// --- Nightstands (beside the sofa) ------------------------------------------------------------------------

const STAND_BOX: Box = { x: 598, y: 690, w: 112, h: 208 };

function nightstand(wood: string, front: string, kind: "drawers" | "open" | "cabinet" | "rattan" | "table"): Piece {
  const l = 606;
  const r = 702;
  const top = 772;
  const foot = FEET.nightstand;
  return {
    box: STAND_BOX,
    draw: (ink) => {
      const parts = [floorShadow(ink, 654, foot, 54, 6)];
      const w = ink.c(wood);
      const f = ink.c(front);
      parts.push(line(`M${l + 10} ${foot - 20}L${l + 6} ${foot}M${r - 10} ${foot - 20}L${r - 6} ${foot}`, ink.c(mix(wood, "#000000", 0.3)), 6));
      if (kind === "rattan") {
        parts.push(rect(l, top, r - l, foot - top - 14, w, 26));
        let weave = "";
        for (let y = top + 14; y < foot - 20; y += 12) weave += `M${l + 8} ${y}H${r - 8}`;
        for (let x = l + 12; x < r - 6; x += 12) weave += `M${x} ${top + 8}V${foot - 22}`;
        parts.push(line(weave, ink.c(mix(wood, "#6b4a32", 0.35)), 1.6, { opacity: 0.7 }));
      } else {
        parts.push(rect(l, top, r - l, foot - top - 16, w, kind === "cabinet" ? 12 : 3), rect(l - 4, top - 8, r - l + 8, 12, ink.c(mix(wood, "#ffffff", 0.15)), 4));
        if (kind === "drawers" || kind === "cabinet") {
          parts.push(rect(l + 8, top + 10, r - l - 16, 40, f, 3), rect(l + 8, top + 56, r - l - 16, 40, f, 3));
          parts.push(circle(654, top + 30, 4, ink.c("#c9a24a")), circle(654, top + 76, 4, ink.c("#c9a24a")));
        } else if (kind === "open") {
          parts.push(rect(l + 8, top + 10, r - l - 16, 34, f, 3), circle(654, top + 27, 4, ink.c("#c9a24a")), rect(l + 8, top + 52, r - l - 16, 46, ink.c(mix(wood, "#000000", 0.35)), 2));
          parts.push(rect(l + 14, top + 62, 12, 36, ink.c("#47698a")), rect(l + 28, top + 58, 10, 40, ink.c("#e2683c")), rect(l + 40, top + 66, 14, 32, ink.c("#e9dcc3")));
        }
      }
      // Something of the user's on top: a cup, a plant or a little clock.
      if (kind === "drawers" || kind === "table") parts.push(rect(620, top - 30, 20, 22, ink.c("#47698a"), 3), line(`M640 ${top - 24}q8 2 0 10`, ink.c("#47698a"), 3));
      if (kind === "open" || kind === "rattan") parts.push(rect(664, top - 28, 22, 20, ink.c("#d9825b"), 3), ellipse(668, top - 40, 6, 14, ink.c("#6e9a5f"), { transform: `rotate(-20 668 ${top - 40})` }), ellipse(682, top - 40, 6, 14, ink.c("#6e9a5f"), { transform: `rotate(20 682 ${top - 40})` }));
      if (kind === "cabinet") parts.push(circle(672, top - 22, 14, ink.c("#47698a")), circle(672, top - 22, 10, ink.c("#fbf6ec")), line(`M672 ${top - 22}V${top - 29}M672 ${top - 22}h5`, ink.c("#2b2620"), 2));
      return parts.join("\n");
    },
  };
}

const NIGHTSTANDS: Record<string, Piece> = {
  default: nightstand("#b58a5a", "#b58a5a", "table"),
  oak: nightstand("#c99c68", "#d6ad7c", "drawers"),
  walnut: nightstand("#7b5338", "#8e6446", "open"),
  white: nightstand("#f1ece3", "#fbf8f2", "cabinet"),
  rattan: nightstand("#d8b27a", "#d8b27a", "rattan"),
};

// --- Desks (under the window), with a desk lamp that is lit at night --------------------------------

const DESK_BOX: Box = { x: 686, y: 496, w: 314, h: 384 };

function desk(wood: string, legs: string, kind: "trestle" | "drawers" | "hairpin" | "frame"): Piece {
  const l = 708;
  const r = 992;
  const top = 652;
  const foot = FEET.desk;
  return {
    box: DESK_BOX,
    draw: (ink) => {
      const parts = [floorShadow(ink, 850, foot, 150, 8)];
      const leg = ink.c(legs);
      if (kind === "trestle") parts.push(line(`M${l + 30} ${top + 16}L${l + 14} ${foot}M${l + 30} ${top + 16}L${l + 46} ${foot}M${r - 30} ${top + 16}L${r - 14} ${foot}M${r - 30} ${top + 16}L${r - 46} ${foot}`, leg, 7));
      else if (kind === "hairpin") parts.push(line(`M${l + 20} ${top + 10}L${l + 30} ${foot}L${l + 40} ${top + 10}M${r - 20} ${top + 10}L${r - 30} ${foot}L${r - 40} ${top + 10}`, leg, 4));
      else parts.push(line(`M${l + 14} ${top + 10}V${foot}M${r - 14} ${top + 10}V${foot}`, leg, 9));
      if (kind === "drawers") parts.push(rect(r - 96, top + 16, 84, 140, ink.c(wood), 3), rect(r - 88, top + 26, 68, 36, ink.c(mix(wood, "#ffffff", 0.12)), 3), rect(r - 88, top + 70, 68, 36, ink.c(mix(wood, "#ffffff", 0.12)), 3), circle(r - 54, top + 44, 4, ink.c("#c9a24a")), circle(r - 54, top + 88, 4, ink.c("#c9a24a")));
      if (kind === "frame") parts.push(line(`M${l + 14} ${foot - 60}H${r - 14}`, leg, 5));
      parts.push(rect(l, top, r - l, 18, ink.c(wood), 4), line(`M${l + 4} ${top + 3}H${r - 4}`, "#ffffff", 2, { opacity: 0.25 }));
      // On the desk: a lamp on the left, a closed laptop and a mug on the right.
      const lx = l + 40;
      const lit = ink.dark ? "#fff0c4" : ink.c("#e2683c");
      if (ink.dark) parts.push(glow(lx + 34, top - 58, 90), path(`M${lx + 16} ${top - 48}L${lx - 10} ${top}H${lx + 90}L${lx + 52} ${top - 48}Z`, "#ffd27a", { opacity: 0.12 }));
      parts.push(
        ellipse(lx, top - 3, 18, 5, ink.c("#3a3634")),
        line(`M${lx} ${top - 4}L${lx + 14} ${top - 60}L${lx + 40} ${top - 74}`, ink.c("#3a3634"), 4),
        path(`M${lx + 22} ${top - 86}l34 8 -8 24 -34 -8z`, lit),
        rect(l + 150, top - 8, 80, 8, ink.c("#b9c0c6"), 2),
        rect(l + 156, top - 14, 68, 6, ink.c("#9aa3ab"), 2),
        rect(l + 246, top - 26, 18, 26, ink.c("#fbf6ec"), 3),
      );
      return parts.join("\n");
    },
  };
}

const DESKS: Record<string, Piece> = {
  default: desk("#b58a5a", "#8c6a4c", "trestle"),
  oak: desk("#c99c68", "#a87d4b", "drawers"),
  walnut: desk("#6e4a32", "#3a2a20", "frame"),
  white: desk("#f1ece3", "#c9a24a", "frame"),
  black: desk("#3a3634", "#2b2826", "hairpin"),
};

// --- Desk chairs (seen from behind, pulled up to the desk) --------------------------------------------

const CHAIR_BOX: Box = { x: 736, y: 690, w: 196, h: 290 };

function chair(wood: string, seat: string, kind: "spindle" | "woven" | "round" | "metal" | "plain"): Piece {
  const cx = 834;
  const foot = FEET.desk_chair;
  return {
    box: CHAIR_BOX,
    draw: (ink) => {
      const w = ink.c(wood);
      const parts = [floorShadow(ink, cx, foot, 80, 8)];
      const legWidth = kind === "metal" ? 4 : 7;
      parts.push(line(`M${cx - 64} 856L${cx - 72} ${foot}M${cx + 64} 856L${cx + 72} ${foot}M${cx - 44} 860L${cx - 40} ${foot - 12}M${cx + 44} 860L${cx + 40} ${foot - 12}`, w, legWidth));
      parts.push(rect(cx - 76, 836, 152, 24, ink.c(seat), 8));
      if (kind === "spindle" || kind === "plain") {
        parts.push(rect(cx - 70, 716, 140, 24, w, 10), line(`M${cx - 62} 736V840M${cx + 62} 736V840`, w, 8));
        if (kind === "spindle") parts.push(line(`M${cx - 30} 738V836M${cx} 738V836M${cx + 30} 738V836`, w, 5));
        else parts.push(rect(cx - 56, 756, 112, 18, w, 6));
      } else if (kind === "woven") {
        parts.push(ellipse(cx, 770, 70, 62, w), ellipse(cx, 770, 56, 48, ink.c(mix(wood, "#ffffff", 0.18))));
        let weave = "";
        for (let k = -40; k <= 40; k += 14) weave += `M${cx + k} ${728}V${812}`;
        parts.push(line(weave, w, 1.6, { opacity: 0.6 }));
      } else if (kind === "round") {
        parts.push(path(`M${cx - 72} 840V760Q${cx - 72} 706 ${cx} 706Q${cx + 72} 706 ${cx + 72} 760V840Z`, ink.c(seat)), line(`M${cx - 40} 730Q${cx} 716 ${cx + 40} 730`, "#ffffff", 4, { opacity: 0.18 }));
      } else {
        parts.push(line(`M${cx - 62} 850V724H${cx + 62}V850`, w, 5), rect(cx - 56, 730, 112, 56, ink.c(seat), 6));
      }
      return parts.join("\n");
    },
  };
}

const CHAIRS: Record<string, Piece> = {
  default: chair("#9c7a58", "#a8855f", "plain"),
  oak: chair("#c99c68", "#b58652", "spindle"),
  rattan: chair("#c49358", "#e9dcc3", "woven"),
  velvet: chair("#c9a24a", "#c46a7a", "round"),
  black: chair("#2b2826", "#3a3634", "metal"),
};

// --- Rugs (flat on the floor, round the coffee table) -----------------------------------------------

const RUG_BOX: Box = { x: 160, y: 930, w: 640, h: 212 };

function rug(draw: (ink: Ink) => string): Piece {
  return { box: RUG_BOX, draw };
}

const RUG = { cx: 480, cy: 1036, rx: 312, ry: 96 };

const RUGS: Record<string, Piece> = {
  default: rug((ink) => ellipse(RUG.cx, RUG.cy, RUG.rx, RUG.ry, ink.c("#d9c3a0")) + ellipse(RUG.cx, RUG.cy, RUG.rx - 22, RUG.ry - 16, "none", { stroke: ink.c("#c4a97f"), "stroke-width": 5 })),
  round: rug((ink) =>
    [
      ellipse(RUG.cx, RUG.cy, RUG.rx, RUG.ry, ink.c("#e7b8ab")),
      ellipse(RUG.cx, RUG.cy, RUG.rx - 40, RUG.ry - 26, ink.c("#f4dcd2")),
      ellipse(RUG.cx, RUG.cy, RUG.rx - 90, RUG.ry - 52, ink.c("#d99a88")),
      ellipse(RUG.cx, RUG.cy, RUG.rx - 140, RUG.ry - 74, ink.c("#f4dcd2")),
    ].join("")),
  striped: rug((ink) => {
    const d = `M240 946H720L784 1128H176Z`;
    let stripes = "";
    for (let i = 1; i < 6; i += 1) {
      const t = i / 6;
      stripes += `M${n(240 - 64 * t)} ${n(946 + 182 * t)}H${n(720 + 64 * t)}`;
    }
    return path(d, ink.c("#f1e6d2")) + line(stripes, ink.c("#47698a"), 12) + path(d, "none", { stroke: ink.c("#47698a"), "stroke-width": 6, "stroke-linejoin": "round" });
  }),
  moss: rug((ink) => {
    let edge = "";
    for (let i = 0; i < 28; i += 1) {
      const a = (i / 28) * Math.PI * 2;
      edge += circle(RUG.cx + Math.cos(a) * (RUG.rx - 14), RUG.cy + Math.sin(a) * (RUG.ry - 8), 18, ink.c("#6e9a5f"));
    }
    return edge + ellipse(RUG.cx, RUG.cy, RUG.rx - 12, RUG.ry - 6, ink.c("#6e9a5f")) + ellipse(RUG.cx - 60, RUG.cy - 10, 90, 30, ink.c("#86ad7a")) + ellipse(RUG.cx + 110, RUG.cy + 20, 70, 24, ink.c("#5d8c4e"));
  }),
  kilim: rug((ink) => {
    let body = path(`M236 950H724L780 1122H180Z`, ink.c("#c46a3e"));
    body += path(`M262 966H698L742 1106H218Z`, ink.c("#e9c79a"));
    for (let i = 0; i < 5; i += 1) {
      const x = 300 + i * 90;
      body += path(`M${x} 1036l30 -44 30 44 -30 44z`, ink.c(i % 2 ? "#47698a" : "#c46a3e")) + path(`M${x + 18} 1036l12 -18 12 18 -12 18z`, ink.c("#f4efe4"));
    }
    let fringe = "";
    for (let x = 190; x <= 770; x += 14) fringe += `M${x} 1122v12`;
    return body + line(fringe, ink.c("#e9dcc3"), 3);
  }),
};

// --- Coffee tables and what stands on them -------------------------------------------------------------

const TABLE_BOX: Box = { x: 336, y: 930, w: 288, h: 132 };

function coffeeTable(top: string, edge: string, legs: string, kind: "slab" | "marble" | "round" | "glass" | "plain"): Piece {
  const foot = FEET.coffee_table;
  return {
    box: TABLE_BOX,
    draw: (ink) => {
      const parts = [floorShadow(ink, 480, foot, 130, 9)];
      if (kind === "round") {
        parts.push(path(`M462 978L446 ${foot}H514L498 978Z`, ink.c(legs)), ellipse(480, 962, 128, 24, ink.c(top)), path(`M352 962a128 24 0 0 0 256 0v10a128 24 0 0 1 -256 0z`, ink.c(edge)));
        return parts.join("\n");
      }
      const legWidth = kind === "glass" ? 5 : 9;
      parts.push(line(`M366 976L360 ${foot}M594 976L600 ${foot}M400 974V${foot - 14}M560 974V${foot - 14}`, ink.c(legs), legWidth));
      if (kind === "glass") {
        parts.push(path(`M360 ${foot - 20}H600`, "none", { stroke: ink.c(legs), "stroke-width": 4 }));
        parts.push(path(`M364 948H596L612 976H348Z`, ink.c(top), { opacity: 0.75 }), line(`M348 976H612`, ink.c(edge), 5), line(`M400 954L386 970M440 954L426 970`, "#ffffff", 3, { opacity: 0.5 }));
        return parts.join("\n");
      }
      parts.push(path(`M364 946H596L614 974H346Z`, ink.c(top)), rect(346, 974, 268, 12, ink.c(edge), 2));
      if (kind === "marble") parts.push(line(`M380 956q30 8 60 0t70 6M500 950q20 10 60 8`, ink.c("#c9c4bc"), 2));
      return parts.join("\n");
    },
  };
}

const TABLES: Record<string, Piece> = {
  default: coffeeTable("#a87d4b", "#8c6a4c", "#6e4a32", "plain"),
  oak: coffeeTable("#c99c68", "#a87d4b", "#8c6a4c", "slab"),
  marble: coffeeTable("#f3f0ea", "#dcd6cc", "#c9a24a", "marble"),
  round: coffeeTable("#7b5338", "#5f3f2a", "#5f3f2a", "round"),
  glass: coffeeTable("#cfe3ea", "#3a3634", "#3a3634", "glass"),
};

const ITEMS_BOX: Box = { x: 376, y: 830, w: 208, h: 136 };

function items(draw: (ink: Ink, base: number) => string): Piece {
  return { box: ITEMS_BOX, draw: (ink) => draw(ink, TABLE_TOP) };
}

function mug(ink: Ink, x: number, base: number, colour: string): string {
  return rect(x, base - 24, 22, 24, ink.c(colour), 4) + line(`M${x + 22} ${base - 18}q9 3 0 11`, ink.c(colour), 3.5);
}

const ITEMS: Record<string, Piece> = {
  default: items((ink, base) => mug(ink, 470, base, "#e9dcc3")),
  tea: items((ink, base) =>
    [
      ellipse(450, base - 26, 30, 26, ink.c("#9cc6d3")),
      path(`M478 ${base - 36}q22 -8 20 -22`, "none", { stroke: ink.c("#9cc6d3"), "stroke-width": 6, "stroke-linecap": "round" }),
      line(`M422 ${base - 36}q-12 6 -4 18`, ink.c("#9cc6d3"), 5),
      rect(438, base - 58, 24, 8, ink.c("#7fb0c0"), 4),
      rect(444, base - 4, 12, 4, ink.c("#7fb0c0"), 2),
      mug(ink, 510, base, "#fbf6ec"),
      ink.dark ? "" : line(`M521 ${base - 30}q-4 -8 2 -14M529 ${base - 32}q-4 -8 2 -14`, "#ffffff", 2, { opacity: 0.7 }),
    ].join("")),
  books: items((ink, base) => rect(420, base - 14, 130, 14, ink.c("#47698a"), 2) + rect(428, base - 28, 114, 14, ink.c("#e2683c"), 2) + rect(416, base - 42, 122, 14, ink.c("#e9dcc3"), 2) + line(`M428 ${base - 35}H530`, ink.c("#c4a97f"), 2) + mug(ink, 560, base, "#8fa586")),
  plant: items((ink, base) => {
    const x = 480;
    let leaves = "";
    [-50, -25, 0, 25, 50].forEach((angle, i) => (leaves += ellipse(x, base - 64, 9, 34, ink.c(i % 2 ? "#5d8c4e" : "#6e9a5f"), { transform: `rotate(${angle} ${x} ${base - 36})` })));
    return leaves + path(`M${x - 24} ${base - 36}H${x + 24}L${x + 18} ${base}H${x - 18}Z`, ink.c("#d9825b")) + rect(x - 26, base - 40, 52, 8, ink.c("#c46a3e"), 3);
  }),
  candle: items((ink, base) => {
    const candles = [[440, 46], [476, 66], [512, 36]] as const;
    let body = ellipse(476, base - 3, 64, 6, ink.c("#c9a24a"));
    for (const [x, h] of candles) {
      if (ink.dark) body += glow(x, base - h - 14, 40);
      body += rect(x - 10, base - 4 - h, 20, h, ink.c("#f6efe2"), 3) + path(`M${x} ${base - h - 24}q7 10 0 16q-7 -6 0 -16z`, ink.lit("#f2a83b"));
    }
    return body;
  }),
  fruit: items((ink, base) =>
    [
      circle(452, base - 30, 15, ink.c("#e2683c")),
      circle(482, base - 34, 16, ink.c("#f2cc3e")),
      circle(510, base - 28, 14, ink.c("#8fb86a")),
      path(`M420 ${base - 26}H542Q536 ${base} 480 ${base}Q426 ${base} 420 ${base - 26}Z`, ink.c("#f1ece3")),
      line(`M430 ${base - 18}H532`, ink.c("#9cc6d3"), 3),
    ].join("")),
  cards: items((ink, base) =>
    [
      path(`M420 ${base - 4}l40 -12 44 6 -40 10z`, ink.c("#fbf6ec")),
      path(`M430 ${base - 10}l40 -12 44 6 -40 10z`, ink.c("#e2683c")),
      path(`M444 ${base - 16}l40 -12 44 6 -40 10z`, ink.c("#fbf6ec"), { stroke: ink.c("#c4a97f"), "stroke-width": 1.5 }),
      rect(540, base - 20, 20, 20, ink.c("#fbf6ec"), 4),
      circle(546, base - 14, 2.4, ink.c("#2b2620")),
      circle(554, base - 6, 2.4, ink.c("#2b2620")),
    ].join("")),
};

// --- Cat beds (in front, on the right: the cat's sleeping place) -----------------------------------------

/** The beds are drawn a third larger than they stand, round the middle of their foot. */
const BED_SCALE = 0.75;
const BED_BOX: Box = { x: 716, y: 1106, w: 208, h: 122 };
/**
 * Where the sleeping cat lies in its bed: the middle of its frame, its ground line, and the size
 * of its square frame in room units, at which the cat's own bed rim spans the bed.
 */
export const CAT_BED_SPOT = { x: 820, ground: 1201, frame: 200 } as const;

function bed(draw: (ink: Ink) => string): Piece {
  const foot = FEET.cat_bed;
  return {
    box: BED_BOX,
    draw: (ink) => group(floorShadow(ink, 820, foot, 124, 10) + draw(ink), { transform: `translate(820 ${foot}) scale(${BED_SCALE}) translate(-820 -${foot})` }),
  };
}

const BEDS: Record<string, Piece> = {
  default: bed((ink) => ellipse(820, 1176, 118, 40, ink.c("#b9a58c")) + ellipse(820, 1172, 94, 26, ink.c("#e6dccb")) + path(`M702 1176a118 40 0 0 0 236 0v14a118 40 0 0 1 -236 0z`, ink.c("#a08c72"))),
  basket: bed((ink) => {
    let weave = "";
    for (let x = 716; x <= 924; x += 16) weave += `M${x} 1170q4 20 0 38`;
    return ellipse(820, 1168, 122, 40, ink.c("#c49358")) + ellipse(820, 1166, 100, 26, ink.c("#f1e6d2")) + path(`M698 1170q0 44 122 44t122 -44v10q0 40 -122 40t-122 -40z`, ink.c("#a8773f")) + line(weave, ink.c("#8c5e2e"), 2, { opacity: 0.6 });
  }),
  cushion: bed((ink) => ellipse(820, 1184, 126, 36, ink.c("#c46a3e")) + ellipse(820, 1178, 112, 26, ink.c("#d9825b")) + circle(820, 1178, 5, ink.c("#a2532c")) + line(`M760 1170q60 16 120 0`, ink.c("#a2532c"), 2, { opacity: 0.5 })),
  cloud: bed((ink) => {
    let puffs = "";
    [[720, 1178, 30], [760, 1160, 36], [820, 1152, 40], [880, 1160, 36], [920, 1178, 30]].forEach(([x, y, r]) => (puffs += circle(x!, y!, r!, ink.c("#f4f6f8"))));
    return puffs + ellipse(820, 1192, 118, 26, ink.c("#e4ebf1")) + ellipse(820, 1176, 78, 18, ink.c("#dbe5ee"));
  }),
  box: bed((ink) =>
    [
      path(`M716 1136H924L940 1214H700Z`, ink.c("#c9a06a")),
      path(`M716 1136L690 1110L740 1104L760 1136Z`, ink.c("#d9b27d")),
      path(`M924 1136L950 1112L900 1104L880 1136Z`, ink.c("#b58a55")),
      rect(724, 1140, 192, 14, ink.c("#9c7646"), 2),
      line(`M780 1170h80`, ink.c("#9c7646"), 3),
      path(`M806 1186l6 -8 6 8 6 -8 6 8`, "none", { stroke: ink.c("#9c7646"), "stroke-width": 2 }),
    ].join("")),
};

// --- Kitchen island, its bar stools and the bean jar on its counter --------------------------------------

const ISLAND_BOX: Box = { x: 10, y: 920, w: 332, h: 232 };

function island(counter: string, body: string, kick: string, veins = false): Piece {
  const l = 18;
  const r = 334;
  const foot = FEET.island;
  return {
    box: ISLAND_BOX,
    draw: (ink) => {
      const parts = [
        floorShadow(ink, 176, foot, 170, 8),
        rect(l + 8, 952, r - l - 16, foot - 952 - 14, ink.c(body), 2),
        rect(l + 8, foot - 16, r - l - 16, 16, ink.c(kick)),
        rect(l + 22, 968, (r - l) / 2 - 30, foot - 1000, ink.c(mix(body, "#ffffff", 0.1)), 4),
        rect((l + r) / 2 + 8, 968, (r - l) / 2 - 30, foot - 1000, ink.c(mix(body, "#ffffff", 0.1)), 4),
        rect((l + r) / 2 - 18, 990, 4, 30, ink.c("#c9a24a"), 2),
        rect((l + r) / 2 + 14, 990, 4, 30, ink.c("#c9a24a"), 2),
        path(`M${l + 6} 924H${r - 6}L${r + 4} 952H${l - 4}Z`, ink.c(counter)),
        rect(l - 4, 950, r - l + 8, 8, ink.c(mix(counter, "#000000", 0.12)), 2),
      ];
      if (veins) parts.push(line(`M60 932q40 10 80 2t90 8M200 928q30 12 90 10`, ink.c("#c9c4bc"), 2));
      return parts.join("\n");
    },
  };
}

const ISLANDS: Record<string, Piece> = {
  default: island("#8c6a4c", "#e2d6c2", "#b5a78f"),
  oak: island("#c99c68", "#b58652", "#7b5338"),
  marble: island("#f3f0ea", "#6f7f8a", "#4b5862", true),
  white: island("#e0c9a6", "#f1ece3", "#c9c0b2"),
  sage: island("#f3f0ea", "#8fa586", "#6d8465", true),
};

const STOOLS_BOX: Box = { x: 40, y: 1030, w: 290, h: 212 };

function stools(wood: string, seat: string, kind: "round" | "metal" | "cushion" | "plain"): Piece {
  const foot = FEET.stools;
  return {
    box: STOOLS_BOX,
    draw: (ink) =>
      [110, 262]
        .map((x) => {
          const w = ink.c(wood);
          const legs = kind === "metal" ? 4 : 7;
          const parts = [floorShadow(ink, x, foot, 54, 7)];
          parts.push(line(`M${x - 30} 1064L${x - 44} ${foot}M${x + 30} 1064L${x + 44} ${foot}M${x - 12} 1066L${x - 16} ${foot - 10}M${x + 12} 1066L${x + 16} ${foot - 10}`, w, legs));
          parts.push(ellipse(x, 1170, 36, 8, "none", { stroke: w, "stroke-width": 4 }));
          if (kind === "cushion") parts.push(ellipse(x, 1060, 46, 14, ink.c(mix(seat, "#000000", 0.15))), ellipse(x, 1052, 44, 14, ink.c(seat)));
          else parts.push(ellipse(x, 1058, 44, 12, ink.c(seat)), rect(x - 44, 1058, 88, 8, ink.c(mix(seat, "#000000", 0.18)), 3));
          return parts.join("");
        })
        .join("\n"),
  };
}

const STOOLS: Record<string, Piece> = {
  default: stools("#ece4d4", "#f6f1e7", "plain"),
  oak: stools("#a87d4b", "#c99c68", "round"),
  black: stools("#2b2826", "#3a3634", "metal"),
  brass: stools("#c9a24a", "#3a3634", "metal"),
  velvet: stools("#3a3634", "#4f7a64", "cushion"),
};

const JAR_BOX: Box = { x: 226, y: 820, w: 96, h: 116 };

function beans(ink: Ink, x: number, y: number, w: number, h: number): string {
  let body = "";
  let k = 0;
  for (let row = y + h - 8; row > y + 4; row -= 11) {
    for (let col = x + 8 + (k % 2) * 6; col < x + w - 6; col += 13) body += ellipse(col, row, 5.5, 4, ink.c(k++ % 3 ? "#8a5a34" : "#a36a3e"));
  }
  return body;
}

function jar(kind: "mason" | "glass" | "ceramic" | "honey" | "striped"): Piece {
  const base = COUNTER_TOP;
  return {
    box: JAR_BOX,
    draw: (ink) => {
      const parts = [ellipse(274, base, 40, 5, "#000000", { opacity: ink.dark ? 0.3 : 0.12 })];
      if (kind === "mason" || kind === "glass") {
        const tall = kind === "glass" ? 86 : 72;
        parts.push(beans(ink, 240, base - tall + 10, 68, tall - 14));
        parts.push(rect(236, base - tall, 76, tall, ink.c(kind === "glass" ? "#cfe3ea" : "#dfeae3"), 12, { opacity: 0.45 }));
        parts.push(line(`M246 ${base - tall + 14}V${base - 16}`, "#ffffff", 4, { opacity: 0.6 }));
        parts.push(rect(240, base - tall - 10, 68, 12, ink.c(kind === "glass" ? "#c4a57f" : "#c9a24a"), 3));
        if (kind === "glass") parts.push(circle(274, base - tall - 16, 6, ink.c("#c4a57f")));
      } else if (kind === "ceramic") {
        parts.push(path(`M240 ${base}Q232 ${base - 50} 248 ${base - 72}H300Q316 ${base - 50} 308 ${base}Z`, ink.c("#9cc6d3")));
        parts.push(rect(250, base - 50, 48, 24, ink.c("#fbf6ec"), 4), ellipse(274, base - 38, 8, 6, ink.c("#8a5a34")));
        parts.push(rect(244, base - 82, 60, 12, ink.c("#7fb0c0"), 5), circle(274, base - 86, 6, ink.c("#7fb0c0")));
      } else if (kind === "honey") {
        parts.push(path(`M238 ${base}Q228 ${base - 40} 246 ${base - 64}H302Q320 ${base - 40} 310 ${base}Z`, ink.c("#e2a93b"), { opacity: 0.85 }));
        parts.push(beans(ink, 244, base - 50, 60, 44));
        parts.push(path(`M244 ${base - 64}H304L300 ${base - 80}H248Z`, ink.c("#c46a3e")), line(`M252 ${base - 56}V${base - 20}`, "#ffffff", 3, { opacity: 0.5 }));
      } else {
        parts.push(rect(238, base - 76, 72, 76, ink.c("#fbf6ec"), 10));
        parts.push(rect(238, base - 62, 72, 10, ink.c("#e2683c")), rect(238, base - 40, 72, 10, ink.c("#e2683c")), rect(238, base - 18, 72, 10, ink.c("#e2683c")));
        parts.push(rect(242, base - 88, 64, 14, ink.c("#3a3634"), 5));
      }
      return parts.join("\n");
    },
  };
}

const JARS: Record<string, Piece> = {
  default: jar("mason"),
  glass: jar("glass"),
  ceramic: jar("ceramic"),
  honey: jar("honey"),
  striped: jar("striped"),
};

export const FLOOR_LAYERS: Record<string, Record<string, Piece>> = {
  side_lamp: SIDE_LAMPS,
  sofa: SOFAS,
  nightstand: NIGHTSTANDS,
  desk: DESKS,
  desk_chair: CHAIRS,
  rug: RUGS,
  coffee_table: TABLES,
  coffee_items: ITEMS,
  cat_bed: BEDS,
  island: ISLANDS,
  stools: STOOLS,
  jar: JARS,
};

export { roundRect };
