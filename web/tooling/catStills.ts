// Writes the cat's still pictures, one SVG per coat and still, to assets/cat/<coat>/<still>.svg,
// for the places that show the cat without animating it (desktop widgets, share cards). They are
// drawn by the same rig as the animated cat and committed, so the widgets need no drawing code;
// after a change to the drawing run `npm run cat:stills` (a test fails while they are stale).

import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { CAT_STILLS, catStill, frameSvg } from "../src/features/cat/art/index.ts";
import { COAT_IDS } from "../src/features/cat/coats.ts";

export const CAT_STILLS_DIR = fileURLToPath(new URL("../assets/cat/", import.meta.url));

/** Every still as it should be on disk: its path below the stills folder and its text. */
export function catStillFiles(): Map<string, string> {
  const files = new Map<string, string>();
  for (const coat of COAT_IDS) for (const still of CAT_STILLS) files.set(`${coat}/${still}.svg`, frameSvg(catStill(coat, still)));
  return files;
}

/** Writes the stills below `dir` and removes pictures there that no longer belong. */
export function writeCatStills(dir: string = CAT_STILLS_DIR): string[] {
  const files = catStillFiles();
  for (const [path, text] of files) {
    mkdirSync(join(dir, path, ".."), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !entry.name.endsWith(".svg")) continue;
    const relative = join(entry.parentPath, entry.name).slice(dir.length).replace(/^\/+/, "");
    if (!files.has(relative)) rmSync(join(entry.parentPath, entry.name));
  }
  return [...files.keys()];
}
