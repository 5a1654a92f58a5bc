// The cat's coats: ids, the label keys of their names, and the swatch each coat's drawing is
// built around. Kept apart from the stored documents so the drawing and the build tooling can use
// it without the store.

export const COATS = [
  { id: "classical", label: "cat.coat.classical", swatch: "#5E422C" },
  { id: "gray", label: "cat.coat.gray", swatch: "#7F7981" },
  { id: "black", label: "cat.coat.black", swatch: "#2D2322" },
  { id: "orange", label: "cat.coat.orange", swatch: "#E9812A" },
  { id: "cream", label: "cat.coat.cream", swatch: "#F3BA95" },
  { id: "smoke", label: "cat.coat.smoke", swatch: "#BCBAC2" },
  { id: "chocolate", label: "cat.coat.chocolate", swatch: "#8A4226" },
] as const;
export type CoatId = (typeof COATS)[number]["id"];
export type Coat = (typeof COATS)[number];
export const COAT_IDS = COATS.map((coat) => coat.id) as [CoatId, ...CoatId[]];
export const DEFAULT_COAT: CoatId = "classical";

export function coatOf(id: CoatId): Coat {
  return COATS.find((coat) => coat.id === id) ?? COATS[0];
}
