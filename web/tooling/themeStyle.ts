import type { Plugin } from "vite";
import { DEFAULT_THEME_ID, THEMES, type Palette, type Theme } from "../src/design/theme.ts";
import { COMPACT, LAYOUTS, MOTION, RADIUS, SHADOW, SIZE, SPACE, TYPE, type TypeStyle } from "../src/design/tokens.ts";

// Turns the design system's tables into CSS custom properties in the page's head.
//
// Colours: `surfaceRaised` becomes `--surface-raised`. Without a chosen theme the page follows
// the system's appearance; a `data-theme` attribute on the root element pins one theme and wins
// over the media query because its selector is more specific.
//
// Measures: `SPACE.md` becomes `--space-md`, `TYPE.title` the three variables
// `--type-title-size`, `--type-title-line` and `--type-title-weight`, and so on; below the compact
// layout's size the compact measures replace them.

function kebab(name: string): string {
  return name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
}

function cssVariableName(member: keyof Palette): string {
  return `--${kebab(member)}`;
}

function declarations(theme: Theme): string {
  const colours = (Object.entries(theme.palette) as [keyof Palette, string][])
    .map(([member, colour]) => `${cssVariableName(member)}:${colour};`)
    .join("");
  return `color-scheme:${theme.scheme};${colours}`;
}

function pixels(prefix: string, table: Readonly<Record<string, number>>): string {
  return Object.entries(table)
    .map(([name, value]) => `--${prefix}-${kebab(name)}:${value}px;`)
    .join("");
}

function typeStyles(table: Readonly<Record<string, TypeStyle>>): string {
  return Object.entries(table)
    .map(([name, style]) => `--type-${name}-size:${style.size}px;--type-${name}-line:${style.line}px;--type-${name}-weight:${style.weight};`)
    .join("");
}

function measures(): string {
  const shadows = Object.entries(SHADOW)
    .map(([name, value]) => `--shadow-${kebab(name)}:${value};`)
    .join("");
  const motion = Object.entries(MOTION)
    .map(([name, value]) => `--motion-${kebab(name)}:${value}ms;`)
    .join("");
  return pixels("space", SPACE) + typeStyles(TYPE) + pixels("radius", RADIUS) + pixels("size", SIZE) + shadows + motion;
}

// Half a device pixel under the limit, so that a window exactly at the limit is not compact.
const BELOW = 0.02;

function compactMeasures(): string {
  const { width, height } = LAYOUTS.compactBelow;
  const body = pixels("space", COMPACT.space) + typeStyles(COMPACT.type) + pixels("size", COMPACT.size);
  return `@media (max-width:${width - BELOW}px),(max-height:${height - BELOW}px){:root{${body}}}`;
}

export function themeStyleSheet(): string {
  const light = THEMES[DEFAULT_THEME_ID];
  const dark = Object.values(THEMES).find((theme) => theme.scheme === "dark") ?? light;
  const pinned = Object.values(THEMES)
    .map((theme) => `:root[data-theme="${theme.id}"]{${declarations(theme)}}`)
    .join("");
  return (
    `:root{${declarations(light)}${measures()}}` +
    `@media (prefers-color-scheme: dark){:root{${declarations(dark)}}}` +
    pinned +
    compactMeasures()
  );
}

/**
 * Puts the theme's colour variables and the design measures into the page's head at build time.
 * The web view paints the page background before any script has run, so variables set from
 * script would flash the default white for a frame; a style element in the head is there from
 * the first paint.
 */
export function themeStylePlugin(): Plugin {
  return {
    name: "whiskly-theme-style",
    transformIndexHtml() {
      return [{ tag: "style", attrs: { id: "theme" }, children: themeStyleSheet(), injectTo: "head" }];
    },
  };
}
