import { THEMES, type ThemeId } from "../../design/theme";
import { CUSTOM_COLOUR, type HabitColour } from "./documents";

// A habit's colour is a role of the theme (so it follows light and dark) or a custom colour the
// user typed, kept as "#" and six upper-case hex digits.

/**
 * The custom colour the user means by `text`: trimmed, an optional "#" dropped, upper-cased,
 * three digits doubled to six. Null for anything else.
 */
export function normalizeCustomColour(text: string): `#${string}` | null {
  let digits = text.trim().replace(/^#/, "").toUpperCase();
  if (/^[0-9A-F]{3}$/.test(digits)) digits = Array.from(digits, (digit) => digit + digit).join("");
  const colour = `#${digits}` as const;
  return CUSTOM_COLOUR.test(colour) ? colour : null;
}

export function isCustomColour(colour: HabitColour): colour is `#${string}` {
  return colour.startsWith("#");
}

/** The colour to paint: a role in the given theme, a custom colour as it is. */
export function habitColourHex(colour: HabitColour, themeId: ThemeId): string {
  return isCustomColour(colour) ? colour : THEMES[themeId].palette[colour];
}
