// Writes the room's art into its catalogue (src/features/room/catalog.baseline.json): for every
// piece its day and dark pictures with their place in the room, for every keepsake its picture
// and its figure on the shelf, each named by the content hash of the file in assets/. The
// catalogue's own hash is worked out again over its four lists. Everything else in the catalogue
// is left as it is. Run by `npm run room:art` after the pictures are drawn.

import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { ROOM_ASSETS_DIR, ASSETS_PREFIX, MANIFEST_FILE, contentHash, type PlacedFile, type RoomManifest } from "./roomArt/index.ts";

export const CATALOG_FILE = fileURLToPath(new URL("../src/features/room/catalog.baseline.json", import.meta.url));
/** The folder the catalogue's picture references start from. */
export const ASSETS_DIR = fileURLToPath(new URL("../assets/", import.meta.url));

type Json = Record<string, unknown>;

/** The content hash of a picture named as the catalogue names it ("room/sofa/cloud.svg"). */
export function fileHash(file: string, assetsDir: string = ASSETS_DIR): string {
  return contentHash(readFileSync(join(assetsDir, file)));
}

function placed(picture: PlacedFile, assetsDir: string): Json {
  return { file: picture.file, x: picture.x, y: picture.y, w: picture.w, h: picture.h, hash: fileHash(picture.file, assetsDir) };
}

/** The catalogue's text with the art written in, in the file's own layout. */
export function catalogWithArt(catalogText: string, assetsDir: string = ASSETS_DIR): string {
  const manifest = JSON.parse(readFileSync(join(assetsDir, ASSETS_PREFIX, MANIFEST_FILE), "utf8")) as RoomManifest;
  const catalog = JSON.parse(catalogText) as Json & { layers: Json[]; options: Json[]; themes: Json[]; keepsakes: Json[] };
  const missing: string[] = [];
  for (const option of catalog.options) {
    if (option.layer === "wall") continue;
    const art = manifest.pieces[option.id as string];
    if (!art) {
      missing.push(`option ${String(option.id)}`);
      continue;
    }
    option.art = { day: placed(art.day, assetsDir), dark: placed(art.dark, assetsDir) };
  }
  for (const keepsake of catalog.keepsakes) {
    const art = manifest.keepsakes[keepsake.id as string];
    if (!art) {
      missing.push(`keepsake ${String(keepsake.id)}`);
      continue;
    }
    keepsake.image = { file: art.image.file, w: art.image.w, h: art.image.h, hash: fileHash(art.image.file, assetsDir) };
    const { image, pose, foot, pxPerM, shadowW } = art.shelf;
    keepsake.shelf = { image: { file: image.file, hash: fileHash(image.file, assetsDir) }, pose, foot, pxPerM, shadowW };
  }
  if (missing.length > 0) throw new Error(`no art drawn for ${missing.join(", ")}`);
  const { layers, options, themes, keepsakes } = catalog;
  catalog.hash = contentHash(JSON.stringify({ layers, options, themes, keepsakes }));
  return `${JSON.stringify(catalog, null, 1)}\n`;
}

/** Rewrites the catalogue file with the art of the pictures now in assets/. */
export function writeCatalogArt(file: string = CATALOG_FILE, assetsDir: string = ASSETS_DIR): void {
  writeFileSync(file, catalogWithArt(readFileSync(file, "utf8"), assetsDir));
}

export { ROOM_ASSETS_DIR };
