import type { Plugin } from "vite";
import { DEFAULT_THEME_ID, THEMES, type Palette, type Theme } from "../src/design/theme.ts";

// Turns the theme table into CSS custom properties: `surfaceRaised` becomes `--surface-raised`.
// Without a chosen theme the page follows the system's appearance; a `data-theme` attribute on the
// root element pins one theme and wins over the media query because its selector is more specific.

function cssVariableName(member: keyof Palette): string {
  return `--${member.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)}`;
}

function declarations(theme: Theme): string {
  const colours = (Object.entries(theme.palette) as [keyof Palette, string][])
    .map(([member, colour]) => `${cssVariableName(member)}:${colour};`)
    .join("");
  return `color-scheme:${theme.scheme};${colours}`;
}

export function themeStyleSheet(): string {
  const light = THEMES[DEFAULT_THEME_ID];
  const dark = Object.values(THEMES).find((theme) => theme.scheme === "dark") ?? light;
  const pinned = Object.values(THEMES)
    .map((theme) => `:root[data-theme="${theme.id}"]{${declarations(theme)}}`)
    .join("");
  return (
    `:root{${declarations(light)}}` +
    `@media (prefers-color-scheme: dark){:root{${declarations(dark)}}}` +
    pinned
  );
}

/**
 * Puts the theme's colour variables into the page's head at build time. The web view paints the
 * page background before any script has run, so variables set from script would flash the
 * default white for a frame; a style element in the head is there from the first paint.
 */
export function themeStylePlugin(): Plugin {
  return {
    name: "whiskly-theme-style",
    transformIndexHtml() {
      return [{ tag: "style", attrs: { id: "theme" }, children: themeStyleSheet(), injectTo: "head" }];
    },
  };
}
