// The overlay cat: the cat walking over the screens other than Home. `CatOverlay` is mounted once
// around the routes. Screens mark where it may sit with `data-cat-anchor` (see place.ts for the
// kinds); everything else (its timer, its walks, its lines) is the overlay's own business.

export { CatOverlay } from "./CatOverlay";
export { ANCHOR_ATTRIBUTE, ANCHOR_X_ATTRIBUTE } from "./place";
