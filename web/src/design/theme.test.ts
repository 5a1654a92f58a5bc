import { describe, expect, it } from "vitest";
import { roleColour, THEMES, themeIdForAppearance, widgetPalette, WIDGET_PALETTE_MEMBERS, type ColourRole, type Palette } from "./theme";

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

// A habit stores its colour role and every device paints it with these colours, so they are
// part of what devices agree on, not a matter of taste.
describe("colour roles", () => {
  it.each<[ColourRole, string, string]>([
    ["accent", "#3A6B35", "#86B972"],
    ["accentSecondary", "#E2683C", "#F0875A"],
    ["danger", "#A83634", "#E47B7C"],
    ["success", "#3A6B35", "#86B972"],
    ["habitBlue", "#47698A", "#8FB6D6"],
    ["coin", "#E2A93B", "#F2C86B"],
    ["inkSecondary", "#574F45", "#CBC1B2"],
  ])("%s is %s by day and %s at night", (role, light, dark) => {
    expect(roleColour("sage-morning", role)).toBe(light);
    expect(roleColour("midnight-loft", role)).toBe(dark);
  });
});

describe.each(Object.values(THEMES))("the widget palette of $id", ({ id, palette }) => {
  it("holds exactly the widget's members, with the theme's colours", () => {
    const widget = widgetPalette(id);
    expect(Object.keys(widget).sort()).toEqual([...WIDGET_PALETTE_MEMBERS].sort());
    for (const [member, colour] of Object.entries(widget)) expect(colour).toBe(palette[member as keyof Palette]);
  });
});
