// The rig: one pose and one palette in, the shapes of a frame out, in painter's order. Far limbs
// come first in a darker shade, then the body, the near limbs, the tail when it lies in front, and
// the head with its face last, because the face is what has to read at 64 px.

import type { CatShape } from "./types";
import type { Palette } from "./palette";
import { PathBuilder, rotate, translate, IDENTITY, type Matrix } from "./path";
import type { Leg, Pose } from "./pose";

export type Part = "body" | "paw" | "leg" | "tail" | "head" | "ear" | "face" | "marking";

type Shape = CatShape & { readonly part: Part };

function fill(part: Part, d: PathBuilder, colour: string, opacity?: number): Shape {
  return opacity === undefined ? { part, d: d.toString(), fill: colour } : { part, d: d.toString(), fill: colour, opacity };
}

function line(part: Part, d: PathBuilder, colour: string, width: number): Shape {
  return { part, d: d.toString(), fill: "none", stroke: colour, strokeWidth: width };
}

/** The body's egg outline: four anchors (top, right, bottom, left) with smooth handles. */
function bodyPath(m: Matrix, pose: Pose): PathBuilder {
  const { x, y, rx, ry, top, flat } = pose.body;
  const k = 0.56;
  const tx = x + top;
  const bottomHandle = rx * (k + 0.35 * flat);
  return new PathBuilder(m)
    .moveTo(tx, y - ry)
    .cubicTo(tx + k * rx, y - ry, x + rx, y - k * ry, x + rx, y)
    .cubicTo(x + rx, y + k * ry * (1 - 0.5 * flat), x + bottomHandle, y + ry, x, y + ry)
    .cubicTo(x - bottomHandle, y + ry, x - rx, y + k * ry * (1 - 0.5 * flat), x - rx, y)
    .cubicTo(x - rx, y - k * ry, tx - k * rx, y - ry, tx, y - ry)
    .close();
}

/** A point on the body's outline at `angle` (degrees, 0 = right, 90 = down), pulled in by `inset`. */
function bodyPoint(pose: Pose, angle: number, inset: number): [number, number] {
  const { x, y, rx, ry, top } = pose.body;
  const r = (angle * Math.PI) / 180;
  const s = Math.sin(r);
  // The top leans towards the head: shift points on the upper half by the top's offset.
  const shift = s < 0 ? top * -s : 0;
  return [x + shift + Math.cos(r) * (rx - inset), y + s * (ry - inset)];
}

function legShapes(m: Matrix, leg: Leg, colour: string, pawColour: string, edge?: string): Shape[] {
  if (leg.w <= 0.5) return [];
  const half = leg.w / 2;
  const pawRy = Math.min(8, half + 1);
  const pawCy = leg.py - pawRy;
  const dx = leg.px - leg.hx;
  const dy = pawCy - leg.hy;
  const length = Math.hypot(dx, dy) || 1;
  const nx = (-dy / length) * half;
  const ny = (dx / length) * half;
  const shapes: Shape[] = [];
  if (length > 2) {
    // The corners at the paw stay above its sole, however the leg slants.
    const sole = (y: number) => Math.min(y, leg.py - 1);
    const d = new PathBuilder(m)
      .moveTo(leg.hx + nx, sole(leg.hy + ny))
      .lineTo(leg.px + nx, sole(pawCy + ny))
      .lineTo(leg.px - nx, sole(pawCy - ny))
      .lineTo(leg.hx - nx, sole(leg.hy - ny))
      .close();
    shapes.push(fill("leg", d, colour));
    if (edge) {
      // Only the sides, from below where the leg leaves the body down to the paw.
      const from = 0.45;
      const sx = leg.hx + dx * from;
      const sy = leg.hy + dy * from;
      const sides = new PathBuilder(m)
        .moveTo(sx + nx, sole(sy + ny))
        .lineTo(leg.px + nx, sole(pawCy + ny))
        .moveTo(sx - nx, sole(sy - ny))
        .lineTo(leg.px - nx, sole(pawCy - ny));
      shapes.push(line("leg", sides, edge, 1.5));
    }
  }
  shapes.push(fill("paw", new PathBuilder(m).ellipse(leg.px + half * 0.25, pawCy, half + 2.5, pawRy), pawColour));
  return shapes;
}

/** The tail's centre line as points, from the root to the tip. */
function tailSpine(pose: Pose): [number, number][] {
  const { x, y, angle, bend, curl, len } = pose.tail;
  const steps = 10;
  const points: [number, number][] = [[x, y]];
  let a = angle;
  let px = x;
  let py = y;
  for (let i = 1; i <= steps; i += 1) {
    const u = i / steps;
    a += bend / steps + (u > 0.6 ? (curl / steps) * 2.5 : 0);
    const r = (a * Math.PI) / 180;
    px += (Math.cos(r) * len) / steps;
    py += (Math.sin(r) * len) / steps;
    points.push([px, py]);
  }
  return points;
}

function tailShapes(m: Matrix, pose: Pose, palette: Palette): Shape[] {
  if (pose.tail.len < 4) return [];
  const spine = tailSpine(pose);
  const left: [number, number][] = [];
  const right: [number, number][] = [];
  const w = pose.tail.w;
  spine.forEach((p, i) => {
    const a = spine[Math.max(0, i - 1)]!;
    const b = spine[Math.min(spine.length - 1, i + 1)]!;
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const l = Math.hypot(dx, dy) || 1;
    const half = (w / 2) * (1 - 0.25 * (i / (spine.length - 1)));
    left.push([p[0] - (dy / l) * half, p[1] + (dx / l) * half]);
    right.push([p[0] + (dy / l) * half, p[1] - (dx / l) * half]);
  });
  const tip = spine[spine.length - 1]!;
  const before = spine[spine.length - 2]!;
  const dx = tip[0] - before[0];
  const dy = tip[1] - before[1];
  const l = Math.hypot(dx, dy) || 1;
  const cap: [number, number] = [tip[0] + (dx / l) * w * 0.45, tip[1] + (dy / l) * w * 0.45];
  const outline = [...left, cap, ...right.reverse()];
  // A thin darker edge keeps the tail apart from the body it lies against.
  const shapes: Shape[] = [{ part: "tail", d: new PathBuilder(m).smoothClosed(outline).toString(), fill: palette.base, stroke: palette.shade, strokeWidth: 1.5 }];
  if (palette.stripes) {
    for (const at of [3, 5, 7]) {
      const p = spine[at]!;
      const q = spine[at + 1]!;
      const ddx = q[0] - p[0];
      const ddy = q[1] - p[1];
      const ll = Math.hypot(ddx, ddy) || 1;
      const half = (w / 2) * (1 - 0.25 * (at / 10)) * 0.92;
      const ox = (-ddy / ll) * half;
      const oy = (ddx / ll) * half;
      const tx = (ddx / ll) * 3.2;
      const ty = (ddy / ll) * 3.2;
      const d = new PathBuilder(m)
        .moveTo(p[0] + ox - tx, p[1] + oy - ty)
        .lineTo(p[0] + ox + tx, p[1] + oy + ty)
        .lineTo(p[0] - ox + tx, p[1] - oy + ty)
        .lineTo(p[0] - ox - tx, p[1] - oy - ty)
        .close();
      shapes.push(fill("marking", d, palette.shade));
    }
  }
  return shapes;
}

function bodyShapes(m: Matrix, pose: Pose, palette: Palette): Shape[] {
  const shapes: Shape[] = [fill("body", bodyPath(m, pose), palette.base)];
  const { rx, ry } = pose.body;
  const chest = pose.chest;
  if (chest.rx > 1) shapes.push(fill("marking", new PathBuilder(m).ellipse(chest.x, chest.y, chest.rx, chest.ry), palette.belly));
  if (palette.stripes) {
    for (const angle of [-150, -125, -100]) {
      const a = bodyPoint(pose, angle - 6, 1.5);
      const b = bodyPoint(pose, angle + 6, 1.5);
      const tip = bodyPoint(pose, angle + 4, Math.min(rx, ry) * 0.42);
      shapes.push(fill("marking", new PathBuilder(m).moveTo(a[0], a[1]).quadTo((a[0] + b[0]) / 2, (a[1] + b[1]) / 2 - 1, b[0], b[1]).lineTo(tip[0], tip[1]).close(), palette.shade));
    }
  }
  if (pose.haunch.r > 1) {
    const { x: hx, y: hy, r } = pose.haunch;
    shapes.push(fill("body", new PathBuilder(m).ellipse(hx, hy, r * 1.05, r), palette.base));
    if (palette.stripes) {
      shapes.push(fill("marking", new PathBuilder(m).moveTo(hx - r * 0.6, hy - r * 0.55).quadTo(hx - r * 0.1, hy - r * 0.25, hx + r * 0.2, hy - r * 0.75).lineTo(hx - r * 0.2, hy - r * 0.8).close(), palette.shade));
    }
  }
  return shapes;
}

function earShapes(m: Matrix, side: -1 | 1, pose: Pose, palette: Palette): Shape[] {
  const { r, turn } = pose.head;
  const extra = side < 0 ? pose.ears.left : pose.ears.right;
  const fold = pose.ears.fold;
  const rootX = side * r * 0.52 + turn * r * 0.12;
  const rootY = -r * 0.5;
  // Turned away, an ear narrows; folded back, it lowers.
  const away = Math.max(0, -side * turn);
  const em = rotate(translate(m, rootX, rootY), side * (18 + extra) + side * fold * 35);
  const height = r * (0.8 - 0.32 * fold);
  const width = r * (0.54 - 0.14 * away);
  const outer = new PathBuilder(em).smoothClosed([
    [-width * 0.6, width * 0.35],
    [-width * 0.55, -height * 0.3],
    [side * width * 0.1, -height * 1.08],
    [width * 0.55, -height * 0.3],
    [width * 0.6, width * 0.35],
  ]);
  const inner = new PathBuilder(em).smoothClosed([
    [-width * 0.42, 0],
    [-width * 0.3, -height * 0.4],
    [side * width * 0.08, -height * 0.86],
    [width * 0.3, -height * 0.4],
    [width * 0.42, 0],
  ]);
  return [fill("ear", outer, palette.base), fill("ear", inner, palette.innerEar)];
}

function eyeShapes(m: Matrix, side: -1 | 1, pose: Pose, palette: Palette): Shape[] {
  const { r, turn, up } = pose.head;
  const open = pose.eyes.open;
  const cx = side * r * 0.38 + turn * r * 0.3;
  const cy = -r * 0.04 - up * r * 0.14;
  const away = Math.max(0, -side * turn);
  const rx = r * 0.18 * (1 - 0.38 * away);
  const ry = r * 0.21;
  const shapes: Shape[] = [];
  if (pose.eyes.happy >= 0.5) {
    // Closed and smiling: an arch.
    const d = new PathBuilder(m).moveTo(cx - rx * 1.1, cy + ry * 0.3).quadTo(cx, cy - ry * 1.2, cx + rx * 1.1, cy + ry * 0.3);
    return [line("face", d, palette.lid, r * 0.075)];
  }
  if (open < 0.18) {
    // Closed and calm: a soft downward curve, as a sleeping cat's lids.
    const d = new PathBuilder(m).moveTo(cx - rx * 1.1, cy + ry * 0.15).quadTo(cx, cy + ry * 0.95, cx + rx * 1.1, cy + ry * 0.15);
    return [line("face", d, palette.lid, r * 0.07)];
  }
  // The lower lid is the bottom of an ellipse; the upper lid comes down as the eye closes.
  const lid = ry * (2 * open - 1);
  const eye = (w: number) =>
    new PathBuilder(m)
      .moveTo(cx - w, cy)
      .cubicTo(cx - w, cy - lid * 0.55, cx - w * 0.55, cy - lid, cx, cy - lid)
      .cubicTo(cx + w * 0.55, cy - lid, cx + w, cy - lid * 0.55, cx + w, cy)
      .cubicTo(cx + w, cy + ry * 0.55, cx + w * 0.55, cy + ry, cx, cy + ry)
      .cubicTo(cx - w * 0.55, cy + ry, cx - w, cy + ry * 0.55, cx - w, cy)
      .close();
  if (palette.rim !== "none") {
    shapes.push(fill("face", new PathBuilder(m).ellipse(cx, cy + (ry - lid) * 0.1, rx + 2.2, (ry + lid) / 2 + 2.2), palette.rim));
  }
  // Outlined, so the eye reads on any fur, whatever its colour.
  shapes.push({ part: "face", d: eye(rx).toString(), fill: palette.eye, stroke: palette.outline, strokeWidth: r * 0.035 });
  // A round pupil, cut by the lid like the eye, looking the way the face turns.
  const pupil = new PathBuilder(m);
  const px = cx + turn * rx * 0.12;
  const pr = rx * 0.68;
  const pTop = Math.max(cy - ry * 0.78, cy - lid * 0.92);
  pupil
    .moveTo(px - pr, cy + ry * 0.08)
    .cubicTo(px - pr, pTop + (cy - pTop) * 0.3, px - pr * 0.55, pTop, px, pTop)
    .cubicTo(px + pr * 0.55, pTop, px + pr, pTop + (cy - pTop) * 0.3, px + pr, cy + ry * 0.08)
    .cubicTo(px + pr, cy + ry * 0.55, px + pr * 0.55, cy + ry * 0.8, px, cy + ry * 0.8)
    .cubicTo(px - pr * 0.55, cy + ry * 0.8, px - pr, cy + ry * 0.55, px - pr, cy + ry * 0.08)
    .close();
  shapes.push(fill("face", pupil, palette.pupil));
  if (open > 0.65) {
    shapes.push(fill("face", new PathBuilder(m).ellipse(px + rx * 0.28, cy - ry * 0.3, rx * 0.3, rx * 0.3), "#FFFFFF"));
    shapes.push(fill("face", new PathBuilder(m).ellipse(px - rx * 0.3, cy + ry * 0.35, rx * 0.13, rx * 0.13), "#FFFFFF", 0.8));
  }
  return shapes;
}

function muzzleShapes(m: Matrix, pose: Pose, palette: Palette): Shape[] {
  const { r, turn, up } = pose.head;
  const nx = turn * r * 0.42;
  const ny = r * 0.24 - up * r * 0.1;
  const shapes: Shape[] = [];
  // The light muzzle: two cheeks and the chin.
  shapes.push(fill("face", new PathBuilder(m).ellipse(nx - r * 0.17, ny + r * 0.14, r * 0.23, r * 0.19), palette.light));
  shapes.push(fill("face", new PathBuilder(m).ellipse(nx + r * 0.17, ny + r * 0.14, r * 0.23, r * 0.19), palette.light));
  const mouth = pose.mouth;
  const open = mouth.open;
  if ((mouth.kind === "yawn" || mouth.kind === "meow") && open > 0.05) {
    const w = r * (mouth.kind === "yawn" ? 0.2 : 0.16) * (0.6 + 0.4 * open);
    const h = r * (mouth.kind === "yawn" ? 0.34 : 0.26) * open;
    const top = ny + r * 0.1;
    shapes.push(fill("face", new PathBuilder(m).moveTo(nx - w, top).cubicTo(nx - w, top + h * 1.2, nx + w, top + h * 1.2, nx + w, top).quadTo(nx, top - r * 0.04, nx - w, top).close(), "#7A2E36"));
    shapes.push(fill("face", new PathBuilder(m).ellipse(nx, top + h * 0.62, w * 0.62, h * 0.28 + 0.5), "#E9838F"));
  } else {
    if (mouth.kind === "blep") {
      shapes.push(fill("face", new PathBuilder(m).moveTo(nx - r * 0.07, ny + r * 0.15).lineTo(nx + r * 0.07, ny + r * 0.15).quadTo(nx + r * 0.08, ny + r * 0.3, nx, ny + r * 0.3).quadTo(nx - r * 0.08, ny + r * 0.3, nx - r * 0.07, ny + r * 0.15).close(), "#EE8A96"));
    }
    const d = new PathBuilder(m)
      .moveTo(nx - r * 0.16, ny + r * 0.12)
      .quadTo(nx - r * 0.08, ny + r * 0.2, nx, ny + r * 0.1)
      .quadTo(nx + r * 0.08, ny + r * 0.2, nx + r * 0.16, ny + r * 0.12);
    shapes.push(line("face", d, palette.line, r * 0.045));
  }
  // The nose: a soft triangle pointing down.
  shapes.push(fill("face", new PathBuilder(m).moveTo(nx - r * 0.085, ny - r * 0.035).quadTo(nx, ny - r * 0.07, nx + r * 0.085, ny - r * 0.035).quadTo(nx + r * 0.02, ny + r * 0.085, nx, ny + r * 0.09).quadTo(nx - r * 0.02, ny + r * 0.085, nx - r * 0.085, ny - r * 0.035).close(), palette.nose));
  // Whiskers, three a side, shorter on the side turned away.
  for (const side of [-1, 1] as const) {
    const away = Math.max(0, -side * turn);
    const length = r * (0.62 - 0.35 * away);
    for (const [dy, slope] of [
      [0.06, -0.14],
      [0.14, 0.02],
      [0.22, 0.18],
    ] as const) {
      const sx = nx + side * r * 0.3;
      const sy = ny + r * dy;
      const d = new PathBuilder(m).moveTo(sx, sy).quadTo(sx + side * length * 0.5, sy + slope * length * 0.3 - 1, sx + side * length, sy + slope * length);
      shapes.push(line("face", d, palette.whisker, r * 0.028));
    }
  }
  return shapes;
}

function headShapes(m0: Matrix, pose: Pose, palette: Palette): Shape[] {
  const { x, y, r, rot, turn } = pose.head;
  const m = rotate(translate(m0, x, y), rot);
  const shapes: Shape[] = [...earShapes(m, -1, pose, palette), ...earShapes(m, 1, pose, palette)];
  // The head: wide cheeks, a rounder crown, the cheeks fluffed out on the side that faces us.
  const w = r * 1.08;
  const h = r * 0.9;
  const cheek = r * 0.08;
  const head = new PathBuilder(m).smoothClosed([
    [0, -h * 1.06],
    [w * 0.86, -h * 0.86],
    [w * 1.04, h * 0.2],
    [w * 0.98 + cheek * (1 + turn), h * 0.58],
    [w * 0.5, h * 1.02],
    [0, h * 1.04],
    [-w * 0.5, h * 1.02],
    [-w * 0.98 - cheek * (1 - turn), h * 0.58],
    [-w * 1.04, h * 0.2],
    [-w * 0.86, -h * 0.86],
  ]);
  shapes.push(fill("head", head, palette.base));
  if (palette.stripes) {
    const fx = turn * r * 0.25;
    for (const [dx, len] of [
      [-0.2, 0.3],
      [0, 0.36],
      [0.2, 0.3],
    ] as const) {
      const sx = fx + dx * r;
      const d = new PathBuilder(m)
        .moveTo(sx - r * 0.045, -h * 0.9)
        .lineTo(sx + r * 0.045, -h * 0.9)
        .lineTo(sx, -h * 0.9 + len * r)
        .close();
      shapes.push(fill("marking", d, palette.shade));
    }
    for (const side of [-1, 1] as const) {
      const sx = side * w * 0.98;
      const d = new PathBuilder(m).moveTo(sx, h * 0.1).lineTo(sx - side * r * 0.26, h * 0.2).lineTo(sx, h * 0.26).close();
      shapes.push(fill("marking", d, palette.shade));
    }
  }
  // A touch of pink on the cheeks, under the eyes.
  for (const side of [-1, 1] as const) {
    const away = Math.max(0, -side * turn);
    const cx = side * r * 0.56 + turn * r * 0.28;
    shapes.push(fill("face", new PathBuilder(m).ellipse(cx, r * 0.26 - pose.head.up * r * 0.1, r * 0.13 * (1 - 0.5 * away), r * 0.075), palette.innerEar, 0.45));
  }
  shapes.push(...eyeShapes(m, -1, pose, palette), ...eyeShapes(m, 1, pose, palette), ...muzzleShapes(m, pose, palette));
  return shapes;
}

/** The shapes of `pose` in `palette`; `offsetX` moves the drawing right (wide frames). */
export function drawPose(pose: Pose, palette: Palette, offsetX = 0): Shape[] {
  const m = offsetX === 0 ? IDENTITY : translate(IDENTITY, offsetX, 0);
  const { fn, ff, bn, bf } = pose.legs;
  const tail = tailShapes(m, pose, palette);
  return [
    ...(pose.tail.front < 0.5 ? tail : []),
    ...legShapes(m, bf, palette.shade, palette.shade),
    ...legShapes(m, ff, palette.shade, palette.shade),
    ...bodyShapes(m, pose, palette),
    // The near legs get a thin darker edge, so a leg in front of the body or of the other leg
    // keeps its shape.
    ...legShapes(m, bn, palette.base, palette.light, palette.shade),
    ...(pose.over >= 0.5 ? [] : legShapes(m, fn, palette.base, palette.light, palette.shade)),
    ...(pose.tail.front >= 0.5 ? tail : []),
    ...headShapes(m, pose, palette),
    ...(pose.over >= 0.5 ? legShapes(m, fn, palette.base, palette.light, palette.shade) : []),
  ];
}

