import { WANDER_ANCHOR } from "../overlayMachine";
import type { OverlayScope } from "./scope";
import {
  ANCHOR_ATTRIBUTE,
  ANCHOR_X_ATTRIBUTE,
  EDGE_LEFT,
  EDGE_RIGHT,
  anchorFraction,
  anchorKind,
  anchorSpot,
  edgeSpot,
  isSpotShown,
  wanderSpot,
  type Size,
  type Spot,
} from "./place";

// Finding the marked spots of the screen that is showing, in the page. A screen's spots are the
// elements inside its own part of the page (the tab screen with its tab bar, a stack screen, a
// sheet, the session layer) carrying the anchor attribute; a spot counts only while the whole cat
// would be in sight there: not scrolled away, not under the tab bar.

/** The part of the page whose spots the cat may use. */
export function scopeRoot(scope: OverlayScope, page: Document = document): Element | null {
  switch (scope) {
    case "none":
      return null;
    case "session":
      return page.querySelector(".focus-layer");
    case "sheet": {
      const sheets = page.querySelectorAll(".w-layer .w-sheet");
      return sheets.length > 0 ? sheets[sheets.length - 1]! : null;
    }
    case "screen":
      return page.querySelector(".tabs-layout") ?? page.querySelector(".w-stack");
  }
}

/** The areas that scroll their content, which a spot must be inside to be seen. */
const SCROLLERS = ".w-screen__scroll, .focus-layer__body, .w-sheet";

export type Spots = {
  /** Spot ids the cat may walk to now, in page order. */
  readonly ids: readonly string[];
  /** Where the cat's feet go for `id`, or null when that spot is gone or out of sight. */
  spotOf(id: string): Spot | null;
  /** The element that marks `id`, for watching its size. */
  elementOf(id: string): Element | null;
};

/** The size of the window the cat walks in. */
export function windowSize(view: Window = window): Size {
  return { width: view.innerWidth, height: view.innerHeight };
}

/**
 * The spots of `root` as laid out now. `cat` is the cat's box on screen. A screen with no marked
 * spot in sight has none: the cat doesn't sit just anywhere, where it might cover a button.
 */
export function readSpots(root: Element | null, scope: OverlayScope, cat: Size, view: Window = window): Spots {
  const size = windowSize(view);
  const elements = new Map<string, Element>();
  if (root !== null) {
    for (const element of root.querySelectorAll(`[${ANCHOR_ATTRIBUTE}]`)) {
      const id = element.getAttribute(ANCHOR_ATTRIBUTE)!;
      // A sheet or picker opened over a tab screen is not part of it.
      if (scope === "screen" && element.closest(".w-layer")) continue;
      if (id !== "" && !elements.has(id)) elements.set(id, element);
    }
  }
  const tabBar = root?.querySelector(".tab-bar")?.getBoundingClientRect() ?? null;
  const bottomInset = tabBar ? size.height - tabBar.top : 0;

  const measured = (id: string, element: Element): Spot | null => {
    if (!element.isConnected) return null;
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) return null;
    const spot = anchorSpot(anchorKind(id), box, anchorFraction(element.getAttribute(ANCHOR_X_ATTRIBUTE)));
    const scroller = element.closest(SCROLLERS)?.getBoundingClientRect();
    // The tab bar is always in view; anything else must sit inside its scrolling area, and a
    // spot tucked under the tab bar would look as if the cat sat in the bar.
    if (id !== "tab-bar") {
      if (scroller && (spot.y < scroller.top || spot.y > scroller.bottom)) return null;
      if (tabBar && spot.y > tabBar.top) return null;
    }
    // The whole cat stays below the top of its scrolling area: above it is the band the title
    // bar floats over, and a cat there would sit under the window buttons.
    return isSpotShown(spot, cat, size, scroller?.top ?? 0) ? spot : null;
  };

  const spotOf = (id: string): Spot | null => {
    if (id === WANDER_ANCHOR) return wanderSpot(size);
    if (id === EDGE_LEFT || id === EDGE_RIGHT) return edgeSpot(id, size.height - bottomInset, cat, size);
    const element = elements.get(id);
    return element ? measured(id, element) : null;
  };

  const shown = [...elements.keys()].filter((id) => spotOf(id) !== null);
  return {
    ids: shown,
    spotOf,
    elementOf: (id) => elements.get(id) ?? null,
  };
}
