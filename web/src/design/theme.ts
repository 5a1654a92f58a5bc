// The colour themes. Every colour the app paints comes from here: the build puts them into the
// page as CSS variables (`surfaceRaised` becomes `--surface-raised`, see tooling/themeStyle.ts),
// and the desktop widgets receive the same palette as hex colours, which is why every value is a
// six-digit hex colour.

export const THEME_IDS = ["sage-morning", "midnight-loft"] as const;
export type ThemeId = (typeof THEME_IDS)[number];

export const DEFAULT_THEME_ID: ThemeId = "sage-morning";

export interface Palette {
  /** Page background. */
  readonly paper: string;
  readonly surface: string;
  readonly surfaceRaised: string;
  readonly surfaceSunken: string;
  readonly ink: string;
  readonly inkSecondary: string;
  readonly inkMuted: string;
  readonly accent: string;
  /** Text and icons drawn on the accent colour. */
  readonly onAccent: string;
  readonly accentSoft: string;
  readonly accentSecondary: string;
  readonly progressTrack: string;
  readonly danger: string;
  readonly success: string;
  readonly habitBlue: string;
  readonly coin: string;
  /** The tint of shadows: a warm brown on paper, plain black at night, where a lighter one would glow. */
  readonly shadow: string;
  // The room behind the cat.
  readonly wall: string;
  readonly floor: string;
  readonly rug: string;
  readonly baseboard: string;
}

export interface Theme {
  readonly id: ThemeId;
  readonly scheme: "light" | "dark";
  readonly palette: Palette;
}

export const THEMES: Readonly<Record<ThemeId, Theme>> = {
  "sage-morning": {
    id: "sage-morning",
    scheme: "light",
    palette: {
      paper: "#F4ECE0",
      surface: "#FAF5EC",
      surfaceRaised: "#FFFCF6",
      surfaceSunken: "#EADFCE",
      ink: "#2B2620",
      inkSecondary: "#574F45",
      inkMuted: "#6E6559",
      accent: "#3A6B35",
      onAccent: "#FFFCF6",
      accentSoft: "#DCE6D0",
      accentSecondary: "#E2683C",
      progressTrack: "#E3D8C6",
      danger: "#A83634",
      success: "#3A6B35",
      habitBlue: "#47698A",
      coin: "#E2A93B",
      shadow: "#4A3826",
      wall: "#C9D4B8",
      floor: "#D8B98C",
      rug: "#E8C9BD",
      baseboard: "#A9B596",
    },
  },
  "midnight-loft": {
    id: "midnight-loft",
    scheme: "dark",
    palette: {
      paper: "#1C1B24",
      surface: "#24222D",
      surfaceRaised: "#2D2A37",
      surfaceSunken: "#15141B",
      ink: "#F3ECE0",
      inkSecondary: "#CBC1B2",
      inkMuted: "#A69D90",
      accent: "#86B972",
      onAccent: "#162014",
      accentSoft: "#2C3A2A",
      accentSecondary: "#F0875A",
      progressTrack: "#3A3645",
      danger: "#E47B7C",
      success: "#86B972",
      habitBlue: "#8FB6D6",
      coin: "#F2C86B",
      shadow: "#000000",
      wall: "#343447",
      floor: "#5B4533",
      rug: "#7A5462",
      baseboard: "#4C4A63",
    },
  },
};

/**
 * The theme for the appearance setting: "system" follows the system's light or dark mode, "dark"
 * is the dark theme, and anything else, including a value this version does not know, is the
 * light one.
 */
export function themeIdForAppearance(appearance: string, systemPrefersDark: boolean): ThemeId {
  if (appearance === "system") return systemPrefersDark ? "midnight-loft" : "sage-morning";
  return appearance === "dark" ? "midnight-loft" : "sage-morning";
}

/**
 * The colour roles a habit can take, in the order the colour picker offers them. A habit stores
 * its role, not a colour, so that it follows the theme. "success" is not offered any more but is
 * still a valid stored role.
 */
export const COLOUR_ROLES = ["accent", "accentSecondary", "danger", "habitBlue", "coin", "inkSecondary"] as const;
export const STORED_COLOUR_ROLES = [...COLOUR_ROLES, "success"] as const;
export type ColourRole = (typeof STORED_COLOUR_ROLES)[number];

/** The theme's colour for a habit's colour role, as a #RRGGBB hex colour. */
export function roleColour(themeId: ThemeId, role: ColourRole): string {
  return THEMES[themeId].palette[role];
}

/** The theme colours a desktop widget is painted with. */
export const WIDGET_PALETTE_MEMBERS = [
  "paper",
  "surface",
  "surfaceRaised",
  "surfaceSunken",
  "ink",
  "inkSecondary",
  "inkMuted",
  "accent",
  "onAccent",
  "accentSoft",
  "accentSecondary",
  "progressTrack",
  "wall",
  "floor",
  "rug",
  "baseboard",
] as const satisfies readonly (keyof Palette)[];

export type WidgetPalette = Pick<Palette, (typeof WIDGET_PALETTE_MEMBERS)[number]>;

const HEX_COLOUR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/**
 * The widget's colours in a theme: exactly the widget members, as hex colours. The widget page
 * puts them into its style as they come, so anything but a hex colour is refused here rather than
 * painted there.
 */
export function widgetPalette(themeId: ThemeId, themes: Readonly<Record<ThemeId, Theme>> = THEMES): WidgetPalette {
  const { palette } = themes[themeId];
  return Object.fromEntries(
    WIDGET_PALETTE_MEMBERS.map((member) => {
      const colour = palette[member];
      if (typeof colour !== "string" || !HEX_COLOUR.test(colour)) throw new Error(`widget palette expects hex colours, got ${String(colour)}`);
      return [member, colour];
    }),
  ) as unknown as WidgetPalette;
}

/** What a widget shows before the app has told it a theme: paper and ink for the system's mode. */
export interface NeutralPalette {
  readonly paper: string;
  readonly ink: string;
  readonly inkSecondary: string;
}

export const NEUTRAL_PALETTES: Readonly<Record<Theme["scheme"], NeutralPalette>> = {
  light: { paper: "#F4ECE0", ink: "#2B2620", inkSecondary: "#574F45" },
  dark: { paper: "#1D1A16", ink: "#F3ECE0", inkSecondary: "#CBC1B2" },
};
