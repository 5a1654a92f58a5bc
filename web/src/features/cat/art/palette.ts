// The coats as palettes. Each is built around its swatch: the swatch is the fur, a darker shade
// gives the far limbs and the stripes depth, a lighter tone makes the belly and muzzle, and the
// ears, nose and eyes get colours of their own. Mixing is done in plain RGB, which is all these
// few tones need.

import { COATS, type CoatId } from "../coats";

export type Palette = {
  readonly base: string;
  readonly shade: string;
  readonly light: string;
  /** The chest and belly: the light tone, or only a touch lighter than the fur on a black coat. */
  readonly belly: string;
  readonly innerEar: string;
  readonly nose: string;
  readonly eye: string;
  readonly pupil: string;
  /** The mouth, drawn on the muzzle. */
  readonly line: string;
  /** Closed eyes, drawn on the fur: dark on a light coat, light on a dark one. */
  readonly lid: string;
  readonly whisker: string;
  /** Eye rims, so the eyes read on a dark coat; "none" when the coat doesn't need them. */
  readonly rim: string;
  readonly stripes: boolean;
  /** Round the iris. */
  readonly outline: string;
};

type Rgb = readonly [number, number, number];

function parse(hex: string): Rgb {
  const value = Number.parseInt(hex.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

function hex([r, g, b]: Rgb): string {
  const part = (v: number) =>
    Math.round(Math.min(255, Math.max(0, v)))
      .toString(16)
      .padStart(2, "0");
  return `#${part(r)}${part(g)}${part(b)}`.toUpperCase();
}

/** `a` moved towards `b` by `t` (0..1). */
export function mix(a: string, b: string, t: number): string {
  const x = parse(a);
  const y = parse(b);
  return hex([x[0] + (y[0] - x[0]) * t, x[1] + (y[1] - x[1]) * t, x[2] + (y[2] - x[2]) * t]);
}

/** How light a colour looks, 0..1. */
export function lightness(colour: string): number {
  const [r, g, b] = parse(colour);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

function luminance(colour: string): number {
  const linear = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const [r, g, b] = parse(colour);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** The contrast ratio of two colours (1 to 21), as for text on a background. */
export function contrast(a: string, b: string): number {
  const x = luminance(a);
  const y = luminance(b);
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

const BLACK = "#1A1214";
const WHITE = "#FFFFFF";
const PINK = "#F2A0A8";

type Tuning = { shade: number; light: number; lightTo?: string; nose: string; eye: string; stripes: boolean };

const TUNING: Readonly<Record<CoatId, Tuning>> = {
  classical: { shade: 0.42, light: 0.55, lightTo: "#F6E7D2", nose: "#D9898B", eye: "#9FBF4A", stripes: true },
  gray: { shade: 0.35, light: 0.55, nose: "#E39CA6", eye: "#E8B83A", stripes: false },
  black: { shade: 0.45, light: 0.18, nose: "#6B4A4E", eye: "#F2C53D", stripes: false },
  orange: { shade: 0.3, light: 0.6, lightTo: "#FFF1DC", nose: "#E8857C", eye: "#7FB34A", stripes: true },
  cream: { shade: 0.2, light: 0.6, lightTo: "#FFF6EC", nose: "#EE8F93", eye: "#5E9BD6", stripes: false },
  smoke: { shade: 0.25, light: 0.6, nose: "#E8A3AE", eye: "#4FA3C8", stripes: false },
  chocolate: { shade: 0.38, light: 0.5, lightTo: "#F0D6C2", nose: "#C9787A", eye: "#D9A23A", stripes: false },
};

function build(id: CoatId, swatch: string): Palette {
  const t = TUNING[id];
  const dark = lightness(swatch) < 0.2;
  // On a mid-dark coat a dark line would vanish: closed eyes are drawn light and the open eyes
  // sit in a light rim, as on a tabby's face.
  const deep = lightness(swatch) < 0.36;
  const base = swatch;
  return {
    base,
    shade: mix(base, BLACK, t.shade),
    light: mix(base, t.lightTo ?? WHITE, t.light),
    belly: dark ? mix(base, WHITE, 0.1) : mix(base, t.lightTo ?? WHITE, t.light),
    innerEar: dark ? mix(base, PINK, 0.35) : mix(base, PINK, 0.6),
    nose: t.nose,
    eye: t.eye,
    pupil: "#231A1C",
    line: dark ? mix(base, WHITE, 0.62) : mix(base, BLACK, 0.85),
    lid: deep ? mix(base, WHITE, 0.62) : mix(base, BLACK, 0.8),
    whisker: deep ? mix(base, WHITE, 0.7) : lightness(swatch) > 0.5 ? mix(base, BLACK, 0.55) : mix(base, WHITE, 0.75),
    rim: deep ? mix(base, WHITE, dark ? 0.32 : 0.4) : "none",
    stripes: t.stripes,
    outline: mix(base, BLACK, 0.85),
  };
}

const PALETTES: Readonly<Record<CoatId, Palette>> = Object.freeze(
  Object.fromEntries(COATS.map((coat) => [coat.id, build(coat.id, coat.swatch)])) as Record<CoatId, Palette>,
);

export function paletteOf(coat: CoatId): Palette {
  return PALETTES[coat] ?? PALETTES.classical;
}
