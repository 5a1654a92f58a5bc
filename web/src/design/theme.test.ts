import { describe, expect, it } from "vitest";
import { THEMES, themeIdForAppearance, type Palette } from "./theme";

describe("themeIdForAppearance", () => {
  it.each([
    ["system", true, "midnight-loft"],
    ["system", false, "sage-morning"],
    ["dark", false, "midnight-loft"],
    ["light", true, "sage-morning"],
    ["sepia", true, "sage-morning"],
  ])("%s with a dark system: %s gives %s", (appearance, systemPrefersDark, expected) => {
    expect(themeIdForAppearance(appearance, systemPrefersDark)).toBe(expected);
  });
});

// WCAG 2 relative luminance and contrast ratio.
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const channel = parseInt(hex.slice(at, at + 2), 16) / 255;
    return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

const TEXT_ON_BACKGROUND: [text: keyof Palette, background: keyof Palette][] = [
  ["ink", "paper"],
  ["inkSecondary", "paper"],
  ["inkMuted", "paper"],
  ["accent", "paper"],
  ["ink", "surfaceRaised"],
  ["inkSecondary", "surfaceRaised"],
  ["inkMuted", "surface"],
  ["onAccent", "accent"],
];

describe.each(Object.values(THEMES))("theme $id", ({ palette }) => {
  it("gives every colour as #RRGGBB, the form the desktop widgets accept", () => {
    for (const colour of Object.values(palette)) expect(colour).toMatch(/^#[0-9A-F]{6}$/);
  });

  it.each(TEXT_ON_BACKGROUND)("%s on %s is readable (contrast at least 4.5:1)", (text, background) => {
    expect(contrast(palette[text], palette[background])).toBeGreaterThanOrEqual(4.5);
  });
});
