// The widget page's rules: what a desktop widget draws for a payload, and how a press on it
// becomes a drag or a click. The page is not the app: it runs alone in a small window, knows
// nothing but the payload the shell relays, and never fails on a payload it does not expect. Any
// member of the wrong type counts as absent.

/** How often the page asks the shell for the payload, counted from each answer or failure. */
export const POLL_MS = 5000;
/** Pointer travel (horizontal plus vertical, in screen pixels) that makes a press a drag. */
export const DRAG_THRESHOLD_PX = 4;

export const PRODUCT_NAME = "Whiskly";
export const HOME_LINK = "whiskly://";
const OPEN_TEXT = "Open Whiskly";

export type CardKind = "cat" | "today";

/** "today" is the medium card; every other kind, or none, the small one. */
export function cardKind(search: string): CardKind {
  return new URLSearchParams(search).get("kind") === "today" ? "today" : "cat";
}

const STATES = ["neutral", "stale", "empty", "rest", "kept", "progress"] as const;
type CardState = (typeof STATES)[number];

/** The colour variables a payload's palette may set, by palette member. */
export const PALETTE_VARIABLES = {
  paper: "--paper",
  ink: "--ink",
  inkSecondary: "--ink2",
  inkMuted: "--muted",
  accent: "--accent",
} as const;

export interface CardPayload {
  readonly state?: CardState;
  readonly headline?: string;
  readonly caption?: string;
  readonly label?: string;
  readonly tapUrl?: string;
  readonly poseUrl?: string;
  readonly remaining: readonly string[];
  readonly palette: Readonly<Partial<Record<keyof typeof PALETTE_VARIABLES, string>>>;
  readonly fontBody?: string;
  readonly hasFonts: boolean;
}

function record(value: unknown): Record<string, unknown> | undefined {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** The members the page uses, each typed or left out; null for no payload at all. */
export function readPayload(value: unknown): CardPayload | null {
  const payload = record(value);
  if (payload === undefined) return null;
  const state = STATES.find((known) => known === payload.state);
  const remaining = Array.isArray(payload.remaining)
    ? payload.remaining.flatMap((entry) => {
        const name = text(record(entry)?.name);
        return name === undefined ? [] : [name];
      })
    : [];
  const palette: Partial<Record<keyof typeof PALETTE_VARIABLES, string>> = {};
  const colours = record(payload.palette);
  for (const member of Object.keys(PALETTE_VARIABLES) as (keyof typeof PALETTE_VARIABLES)[]) {
    const colour = text(colours?.[member]);
    // An empty member leaves the colour as it was.
    if (colour !== undefined && colour !== "") palette[member] = colour;
  }
  const fonts = record(payload.fonts);
  const fontBody = text(fonts?.body);
  return {
    state,
    headline: text(payload.headline),
    caption: text(payload.caption),
    label: text(payload.label),
    tapUrl: text(payload.tapUrl),
    poseUrl: text(payload.poseUrl) || undefined,
    remaining,
    palette,
    fontBody: fontBody || undefined,
    hasFonts: fonts !== undefined,
  };
}

/** Everything placed into markup goes through here, addresses included. */
export function escapeHtml(value: string): string {
  return value.replace(/[&<>"']/g, (character) => {
    switch (character) {
      case "&":
        return "&amp;";
      case "<":
        return "&lt;";
      case ">":
        return "&gt;";
      case '"':
        return "&quot;";
      default:
        return "&#39;";
    }
  });
}

/** The paw: a pad and four toes on a 24-unit square, in the text's colour. */
export const PAW_SVG =
  '<svg class="paw" viewBox="0 0 24 24" aria-hidden="true" fill="currentColor">' +
  '<ellipse cx="12" cy="16.6" rx="4.6" ry="4"/>' +
  '<circle cx="5.6" cy="8.9" r="1.9"/><circle cx="10" cy="5.5" r="1.9"/>' +
  '<circle cx="14.9" cy="5.7" r="1.9"/><circle cx="19.2" cy="9.5" r="1.9"/></svg>';

const RING_SVG = '<svg class="ring" viewBox="0 0 11 11" aria-hidden="true"><circle cx="5.5" cy="5.5" r="4.7"/></svg>';

/** How many of the habits left the medium card lists. */
export const LISTED_HABITS = 2;

function image(url: string | undefined): string {
  return url === undefined ? "" : `<img class="cat" src="${escapeHtml(url)}" alt="" draggable="false">`;
}

function cardOpen(classes: string, link: string, label: string): string {
  return `<div class="card ${classes}" role="link" data-link="${escapeHtml(link)}" aria-label="${escapeHtml(label)}">`;
}

/** The card before the shell has answered at all: the product's name alone. */
export function waitingMarkup(kind: CardKind): string {
  return `${cardOpen(`neutral ${kind === "today" ? "medium" : "small"}`, HOME_LINK, PRODUCT_NAME)}<div class="line">${PRODUCT_NAME}</div></div>`;
}

/** The whole card for an answer of the shell: a payload, or none yet. */
export function cardMarkup(kind: CardKind, payload: CardPayload | null): string {
  const size = kind === "today" ? "medium" : "small";
  const label = payload?.label || PRODUCT_NAME;
  if (payload === null || payload.state === "neutral") {
    const line = payload?.caption || OPEN_TEXT;
    return `${cardOpen(`neutral ${size}`, HOME_LINK, label)}${image(payload?.poseUrl)}<div class="line">${escapeHtml(line)}</div></div>`;
  }
  // A state this page does not know is drawn like the plain ones.
  const state = payload.state ?? "other";
  const glyph = state === "kept" ? PAW_SVG : "";
  const headline = `<div class="headline ${state}">${glyph}<span>${escapeHtml(payload.headline ?? "")}</span></div>`;
  const caption = `<div class="caption">${escapeHtml(payload.caption ?? "")}</div>`;
  const list =
    kind === "today" && state === "progress" && payload.remaining.length > 0
      ? `<ul class="next">${payload.remaining
          .slice(0, LISTED_HABITS)
          .map((name) => `<li>${RING_SVG}<span>${escapeHtml(name)}</span></li>`)
          .join("")}</ul>`
      : "";
  return `${cardOpen(`${size} ${state}`, payload.tapUrl ?? HOME_LINK, label)}<div class="text">${headline}${caption}${list}</div>${image(payload.poseUrl)}</div>`;
}

/** Whether a press that has travelled from `from` to `to` has become a drag. */
export function isDrag(from: { readonly x: number; readonly y: number }, to: { readonly x: number; readonly y: number }): boolean {
  return Math.abs(to.x - from.x) + Math.abs(to.y - from.y) >= DRAG_THRESHOLD_PX;
}
