import type { Shelf } from "../../features/room";
import type { Box, PieceArt, PlacedFile, RoomArtManifest } from "./roomArtManifest";

// What the room's canvas paints, in order, for a set of choices: the wall's colour, the fixed
// scene, then one picture per furnished layer in the art's paint order, each at its own place on
// the 1000 × 1250 canvas. Kept apart from the drawing so the order and the places can be checked
// without a canvas.

export type Version = "day" | "dark";

export type PaintItem =
  | { readonly kind: "wall"; readonly box: Box; readonly colour: string }
  | { readonly kind: "picture"; readonly layer: string; readonly placed: PlacedFile };

export interface RoomPaint {
  readonly items: readonly PaintItem[];
  /** Where the poster's lines are written, when a frame with a text box hangs. */
  readonly posterBox: Box | null;
}

/** Per layer the chosen piece name, "none" for a layer taken out; a missing layer shows its default. */
export type LayerChoices = Readonly<Partial<Record<string, string>>>;

export function pieceArtOf(art: RoomArtManifest, layer: string, choice: string | undefined): PieceArt | null {
  if (choice === "none") return null;
  if (choice === undefined) return art.defaults[layer] ?? null;
  // A piece this build has no picture for (a newer device's choice) shows the default instead of a hole.
  return art.pieces[`${layer}@${choice}`] ?? art.defaults[layer] ?? null;
}

export function roomPaint(art: RoomArtManifest, choices: LayerChoices, version: Version, wallColour: string = art.wall.default): RoomPaint {
  const items: PaintItem[] = [];
  let posterBox: Box | null = null;
  for (const layer of art.paint) {
    if (layer === "wall") {
      items.push({ kind: "wall", box: art.wall.box, colour: wallColour });
      continue;
    }
    if (layer === "scene") {
      items.push({ kind: "picture", layer, placed: art.scene[version] });
      continue;
    }
    const piece = pieceArtOf(art, layer, choices[layer]);
    if (!piece) continue;
    let placed = piece[version];
    // What stands on a piece that was taken out stands on the floor instead.
    const resting = art.restsOn[layer];
    if (resting && pieceArtOf(art, resting.layer, choices[resting.layer]) === null) {
      placed = { ...placed, y: placed.y + resting.dropTo - resting.y };
    }
    items.push({ kind: "picture", layer, placed });
    if (layer === "poster" && piece.textBox) posterBox = piece.textBox;
  }
  return { items, posterBox };
}

export interface ShelfFigure {
  readonly id: string;
  readonly file: string;
  readonly box: Box;
  /** The soft shadow under a standing figure, as an ellipse's box; none for hanging ones. */
  readonly shadow: Box | null;
}

/** A shelf figure's drawing is this many of its own units square. */
const SHELF_FIGURE_UNITS = 200;

/** The found keepsakes' figures at their places: the print line, then the boards' places. */
export function shelfFigures(art: RoomArtManifest, shelf: Shelf): ShelfFigure[] {
  const figures: ShelfFigure[] = [];
  const place = (id: string, at: { readonly x: number; readonly y: number }) => {
    const keepsake = art.keepsakes[id];
    if (!keepsake) return;
    const figure = keepsake.shelf;
    const scale = art.shelf.pxPerM / figure.pxPerM;
    const size = SHELF_FIGURE_UNITS * scale;
    const shadowW = figure.shadowW * scale;
    figures.push({
      id,
      file: figure.image.file,
      box: { x: at.x - figure.foot.x * scale, y: at.y - figure.foot.y * scale, w: size, h: size },
      shadow: shadowW > 0 ? { x: at.x - shadowW / 2, y: at.y - 4, w: shadowW, h: 8 } : null,
    });
  };
  shelf.line.forEach((found, i) => {
    const at = art.shelf.line[i];
    if (found && at) place(found.keepsake.id, at);
  });
  shelf.boards.flat().forEach((found, i) => {
    const at = art.shelf.places[i];
    if (found && at) place(found.keepsake.id, at);
  });
  return figures;
}
