// Small drawing kit for the room's pictures: flat shapes written straight out as SVG text, in the
// room's own units, with one colour function per version. The day version paints the colours as
// written; the dark one runs every colour through `night` (towards the evening blue, darker and
// cooler), except what gives off light, which asks for `lit` and keeps its warmth.

export type Ink = {
  readonly dark: boolean;
  /** A surface colour in this version. */
  c(hex: string): string;
  /** Light itself (a lamp's shade, a flame, a lit window): as warm at night as by day. */
  lit(hex: string): string;
};

const NIGHT = [0x1f, 0x1d, 0x36] as const;

function channels(hex: string): [number, number, number] {
  const value = Number.parseInt(hex.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

function toHex(rgb: readonly number[]): string {
  return `#${rgb.map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, "0")).join("")}`;
}

/** `a` moved towards `b` by `t` (0..1). */
export function mix(a: string, b: string, t: number): string {
  const x = channels(a);
  const y = channels(b);
  return toHex(x.map((v, i) => v + (y[i]! - v) * t));
}

/** How a colour looks in the room at night: most of the way to the evening blue, lighter colours
 * keeping more of themselves, so that pieces stay apart from the wall and from each other. */
export function night(hex: string): string {
  const rgb = channels(hex);
  const light = (0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2]) / 255;
  const keep = 0.42 + 0.12 * light;
  return toHex(rgb.map((v, i) => v * keep + NIGHT[i]! * (1 - keep) * 1.25));
}

export const DAY: Ink = { dark: false, c: (hex) => hex, lit: (hex) => hex };
export const DARK: Ink = { dark: true, c: night, lit: (hex) => hex };

export const n = (v: number): string => String(Math.round(v * 10) / 10);

function extra(attributes: Readonly<Record<string, string | number>> | undefined): string {
  if (!attributes) return "";
  return Object.entries(attributes)
    .map(([key, value]) => ` ${key}="${typeof value === "number" ? n(value) : value}"`)
    .join("");
}

type Attrs = Readonly<Record<string, string | number>>;

export function rect(x: number, y: number, w: number, h: number, fill: string, r = 0, attrs?: Attrs): string {
  const round = r > 0 ? ` rx="${n(r)}"` : "";
  return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}"${round} fill="${fill}"${extra(attrs)}/>`;
}

export function ellipse(cx: number, cy: number, rx: number, ry: number, fill: string, attrs?: Attrs): string {
  return `<ellipse cx="${n(cx)}" cy="${n(cy)}" rx="${n(rx)}" ry="${n(ry)}" fill="${fill}"${extra(attrs)}/>`;
}

export function circle(cx: number, cy: number, r: number, fill: string, attrs?: Attrs): string {
  return `<circle cx="${n(cx)}" cy="${n(cy)}" r="${n(r)}" fill="${fill}"${extra(attrs)}/>`;
}

export function path(d: string, fill: string, attrs?: Attrs): string {
  return `<path d="${d}" fill="${fill}"${extra(attrs)}/>`;
}

/** An open line of `width` with round ends. */
export function line(d: string, colour: string, width: number, attrs?: Attrs): string {
  return `<path d="${d}" fill="none" stroke="${colour}" stroke-width="${n(width)}" stroke-linecap="round" stroke-linejoin="round"${extra(attrs)}/>`;
}

export function group(body: string, attrs: Attrs): string {
  return `<g${extra(attrs)}>${body}</g>`;
}

export function text(x: number, y: number, size: number, fill: string, content: string, attrs?: Attrs): string {
  const safe = content.replace(/&/g, "&amp;").replace(/</g, "&lt;");
  return `<text x="${n(x)}" y="${n(y)}" font-size="${n(size)}" fill="${fill}" font-family="Nunito, Arial, sans-serif" font-weight="800" text-anchor="middle"${extra(attrs)}>${safe}</text>`;
}

/** A soft contact shadow on the floor: a wide faint ellipse round a darker core, no blur. */
export function floorShadow(ink: Ink, cx: number, y: number, rx: number, ry = 10): string {
  const colour = ink.dark ? "#000000" : "#4a3826";
  return ellipse(cx, y, rx * 1.1, ry, colour, { opacity: ink.dark ? 0.2 : 0.14 }) + ellipse(cx, y, rx * 0.82, ry * 0.6, colour, { opacity: ink.dark ? 0.2 : 0.14 });
}

/** A lamp's light at night: rings of warm colour fading outwards (no gradients, no filters). */
export function glow(cx: number, cy: number, r: number, colour = "#ffd27a"): string {
  return [1, 0.72, 0.48].map((k, i) => circle(cx, cy, r * k, colour, { opacity: [0.1, 0.12, 0.16][i]! })).join("");
}

/** Rounded rectangle as path data, for shapes that need a path. */
export function roundRect(x: number, y: number, w: number, h: number, r: number): string {
  const q = Math.min(r, w / 2, h / 2);
  return `M${n(x + q)} ${n(y)}H${n(x + w - q)}Q${n(x + w)} ${n(y)} ${n(x + w)} ${n(y + q)}V${n(y + h - q)}Q${n(x + w)} ${n(y + h)} ${n(x + w - q)} ${n(y + h)}H${n(x + q)}Q${n(x)} ${n(y + h)} ${n(x)} ${n(y + h - q)}V${n(y + q)}Q${n(x)} ${n(y)} ${n(x + q)} ${n(y)}Z`;
}

export type Box = { readonly x: number; readonly y: number; readonly w: number; readonly h: number };

/** A standalone picture of the room's `box` (in room units): its view box is that part of the room. */
export function svgDocument(box: Box, body: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${n(box.w)}" height="${n(box.h)}" viewBox="${n(box.x)} ${n(box.y)} ${n(box.w)} ${n(box.h)}">\n${body}\n</svg>\n`;
}
