import { toPng } from "html-to-image";

// A share card becomes a picture: the card is laid out at the picture's own size in CSS pixels
// (the screen shows it scaled down), drawn once into a PNG, and handed to the user as a file.

export type CardFormat = "square" | "story";

export interface CardSize {
  readonly width: number;
  readonly height: number;
}

/** "Square 1:1" for feeds and messages, "Story 9:16" for full-screen stories. */
export const CARD_SIZES: Readonly<Record<CardFormat, CardSize>> = {
  square: { width: 1080, height: 1080 },
  story: { width: 1080, height: 1920 },
};

/**
 * Draws `card` as a PNG data address of exactly its format's size. The pixel ratio is fixed at
 * one: the card is already laid out at full size, and the screen's own density must not change
 * the picture.
 */
export function renderCardPng(card: HTMLElement, format: CardFormat): Promise<string> {
  const { width, height } = CARD_SIZES[format];
  return toPng(card, { width, height, canvasWidth: width, canvasHeight: height, pixelRatio: 1 });
}

/**
 * Hands `address` (a data address) to the user as the file `fileName`. A browser saves it with
 * its own download handling; the desktop shell puts it in the Downloads folder.
 */
export function saveAsFile(address: string, fileName: string): void {
  const link = document.createElement("a");
  link.href = address;
  link.download = fileName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

/** A file name from a habit's name: letters and digits of any script, joined by dashes. */
export function cardFileName(parts: readonly string[], format: CardFormat): string {
  const words = parts
    .join(" ")
    .normalize("NFC")
    .toLocaleLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean);
  return `${["whiskly", ...words, format].join("-")}.png`;
}
