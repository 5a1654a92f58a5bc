// The design system's measures: spacing, type, corners, shadows and the two window layouts. Like
// the colours in theme.ts, the build turns them into CSS variables in the page's head
// (tooling/themeStyle.ts): `space.md` becomes `--space-md`, `type.title` becomes
// `--type-title-size`, `--type-title-line` and `--type-title-weight`. Stylesheets use the
// variables only, so that a change here is the whole change.

/** Spacing steps in CSS pixels; generous on purpose, the app should feel unhurried. */
export const SPACE = {
  "3xs": 2,
  "2xs": 4,
  xs: 8,
  sm: 12,
  md: 16,
  lg: 20,
  xl: 24,
  "2xl": 32,
  "3xl": 44,
} as const;

export interface TypeStyle {
  /** Font size in CSS pixels. */
  readonly size: number;
  /** Line height in CSS pixels. */
  readonly line: number;
  readonly weight: 400 | 500 | 600 | 700 | 800;
}

/**
 * The type scale. Everything is Nunito between 500 and 800, except `hand`, the handwriting face
 * for the cat's little notes and captions.
 */
export const TYPE = {
  display: { size: 40, line: 44, weight: 800 },
  title: { size: 30, line: 36, weight: 800 },
  heading: { size: 20, line: 26, weight: 800 },
  subheading: { size: 17, line: 23, weight: 700 },
  body: { size: 16, line: 23, weight: 600 },
  small: { size: 14, line: 20, weight: 600 },
  caption: { size: 12, line: 16, weight: 700 },
  hand: { size: 23, line: 26, weight: 400 },
} as const satisfies Record<string, TypeStyle>;

/** Corner radii: soft everywhere, fully round for pills and round buttons. */
export const RADIUS = {
  sm: 10,
  md: 16,
  lg: 24,
  xl: 32,
  round: 999,
} as const;

/** Sizes of recurring pieces of the interface, in CSS pixels. */
export const SIZE = {
  /** Round icon buttons (back, close, the "You" button). */
  iconButton: 44,
  /** Icons inside buttons and list rows. */
  icon: 22,
  /** The tab bar's height, without the window's bottom safe area. */
  tabBar: 72,
  /** Screens never grow wider than this, so that a wide browser window keeps a phone's measure. */
  contentMaxWidth: 520,
  /** Minimum height of a tappable list row. */
  row: 56,
  /** Width of the room picture on the home screen and the splash. */
  scene: 300,
  /** Diameter of the focus dial. */
  dial: 232,
  /** Side of the pairing QR code on the welcome screen: big enough for a phone camera at arm's length. */
  pairingCode: 184,
} as const;

export interface WindowLayout {
  readonly width: number;
  readonly height: number;
}

/**
 * The desktop window's layouts: it opens at `regular` and can be made as small as `compact`.
 * Anything below `compactBelow` in either direction uses the compact measures.
 */
export const LAYOUTS = {
  regular: { width: 440, height: 840 },
  compact: { width: 380, height: 640 },
  compactBelow: { width: 410, height: 740 },
} as const satisfies Record<string, WindowLayout>;

/** In the compact layout the larger steps and type sizes shrink; the small ones stay legible. */
export const COMPACT = {
  space: { lg: 16, xl: 20, "2xl": 24, "3xl": 32 },
  type: {
    display: { size: 34, line: 38, weight: 800 },
    title: { size: 26, line: 32, weight: 800 },
    heading: { size: 18, line: 24, weight: 800 },
  },
  size: { tabBar: 64, scene: 220, dial: 180, pairingCode: 152 },
} as const satisfies {
  space: Partial<Record<keyof typeof SPACE, number>>;
  type: Partial<Record<keyof typeof TYPE, TypeStyle>>;
  size: Partial<Record<keyof typeof SIZE, number>>;
};

/** Durations of the interface's movements, in milliseconds. */
export const MOTION = {
  /** Screens and sheets sliding in. */
  enter: 260,
  /** Small feedback: a switch, a pressed button. */
  quick: 140,
  /** How long a toast stays on screen. */
  toast: 3200,
} as const;

/** Shadows take the theme's shadow tint, so that they read as warm on paper and deep at night. */
export const SHADOW = {
  card: "0 1px 2px color-mix(in srgb, var(--shadow) 8%, transparent), 0 10px 28px -8px color-mix(in srgb, var(--shadow) 16%, transparent)",
  raised: "0 2px 4px color-mix(in srgb, var(--shadow) 8%, transparent), 0 18px 40px -10px color-mix(in srgb, var(--shadow) 24%, transparent)",
  pressed: "inset 0 2px 4px color-mix(in srgb, var(--shadow) 10%, transparent)",
} as const;

/** Stroke width of the line icons: a little heavier than their default, to sit with Nunito 700. */
export const ICON_STROKE = 2.25;
