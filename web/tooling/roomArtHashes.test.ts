import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { PAINT_ORDER } from "./roomArt/scene.ts";
import { ROOM_ASSETS_DIR, roomArtFiles } from "./roomArt/index.ts";
import { ASSETS_DIR, CATALOG_FILE, catalogWithArt, fileHash } from "./roomArtHashes.ts";

type Picture = { file: string; hash?: string; x?: number; y?: number; w?: number; h?: number };
type Catalog = {
  options: { id: string; layer: string; art?: { day: Picture; dark: Picture } }[];
  keepsakes: { id: string; image: Picture; shelf?: { image: Picture } }[];
};

const catalogText = readFileSync(CATALOG_FILE, "utf8");
const catalog = JSON.parse(catalogText) as Catalog;
const { files, manifest } = roomArtFiles();

function filesOnDisk(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name).slice(dir.length).replace(/^\/+/, ""))
    .sort();
}

/** Every picture the catalogue names, with what names it. */
function catalogPictures(): [string, Picture][] {
  const pictures: [string, Picture][] = [];
  for (const option of catalog.options) {
    if (option.art) pictures.push([`${option.id} day`, option.art.day], [`${option.id} dark`, option.art.dark]);
  }
  for (const keepsake of catalog.keepsakes) {
    pictures.push([`${keepsake.id} picture`, keepsake.image]);
    if (keepsake.shelf) pictures.push([`${keepsake.id} figure`, keepsake.shelf.image]);
  }
  return pictures;
}

describe("the room's art in the catalogue", () => {
  it("the committed pictures are the ones the drawing makes now (else run npm run room:art)", () => {
    expect(filesOnDisk(ROOM_ASSETS_DIR)).toEqual([...files.keys()].sort());
    const stale = [...files].filter(([relative, text]) => readFileSync(join(ROOM_ASSETS_DIR, relative), "utf8") !== text).map(([relative]) => relative);
    expect(stale).toEqual([]);
  });

  it("names every picture by the content hash of its file", () => {
    const pictures = catalogPictures();
    expect(pictures.length).toBe(92 * 2 + 31 * 2);
    const wrong = pictures.filter(([, picture]) => picture.hash !== fileHash(picture.file)).map(([what]) => what);
    expect(wrong).toEqual([]);
  });

  it("is what the hash script writes (else run npm run room:art)", () => {
    expect(catalogWithArt(catalogText)).toBe(catalogText);
  });

  it("refuses a catalogue piece that has no picture drawn, naming it", () => {
    const ghost = { ...catalog.options.find((option) => option.layer === "sofa")!, id: "sofa@ghost" };
    const text = JSON.stringify({ ...JSON.parse(catalogText), options: [...catalog.options, ghost] });
    expect(() => catalogWithArt(text, ASSETS_DIR)).toThrow("no art drawn for option sofa@ghost");
  });

  it("draws exactly the catalogue's pieces and keepsakes, and a default for every layer", () => {
    const pieces = catalog.options.filter((option) => option.layer !== "wall").map((option) => option.id);
    expect(Object.keys(manifest.pieces).sort()).toEqual([...pieces].sort());
    expect(Object.keys(manifest.keepsakes).sort()).toEqual(catalog.keepsakes.map((keepsake) => keepsake.id).sort());
    const layers = PAINT_ORDER.filter((layer) => layer !== "wall" && layer !== "scene");
    expect(Object.keys(manifest.defaults).sort()).toEqual([...layers].sort());
    expect(new Set(PAINT_ORDER).size).toBe(PAINT_ORDER.length);
  });
});

describe("the pictures", () => {
  const svgs = [...files].filter(([relative]) => relative.endsWith(".svg"));

  it("are small plain drawings: no bitmaps, no scripts, no links, no filters", () => {
    const heavy = svgs.filter(([, text]) => text.length > 12_000).map(([relative]) => relative);
    const foreign = svgs.filter(([, text]) => /<image|<script|<filter|href=|data:|<foreignObject/i.test(text)).map(([relative]) => relative);
    expect({ heavy, foreign }).toEqual({ heavy: [], foreign: [] });
  });

  it("each covers the part of the room its catalogue entry says, and the dark version differs from the day one", () => {
    const faults: string[] = [];
    for (const option of catalog.options) {
      if (!option.art) continue;
      for (const version of ["day", "dark"] as const) {
        const picture = option.art[version];
        const head = files.get(picture.file.slice("room/".length))?.split("\n", 1)[0] ?? "";
        const expected = `width="${picture.w}" height="${picture.h}" viewBox="${picture.x} ${picture.y} ${picture.w} ${picture.h}"`;
        if (!head.includes(expected)) faults.push(`${option.id} ${version}: ${head}`);
        if (picture.x! < 0 || picture.y! < 0 || picture.x! + picture.w! > 1000 || picture.y! + picture.h! > 1250) faults.push(`${option.id} ${version} leaves the room`);
      }
      if (option.art.day.hash === option.art.dark.hash) faults.push(`${option.id}: the dark version is the day one`);
    }
    expect(faults).toEqual([]);
  });

  it("tells one piece of a layer from another", () => {
    const seen = new Map<string, string>();
    const twins: string[] = [];
    for (const [id, art] of [...Object.entries(manifest.pieces), ...Object.entries(manifest.defaults).map(([layer, art]) => [`${layer} default`, art] as const)]) {
      const twin = seen.get(art.day.hash);
      if (twin) twins.push(`${id} = ${twin}`);
      seen.set(art.day.hash, id);
    }
    expect(twins).toEqual([]);
  });

  it("gives every frame a text box for the poster inside the frame", () => {
    const frames = Object.entries(manifest.pieces).filter(([id]) => id.startsWith("poster@"));
    frames.push(["poster default", manifest.defaults.poster!]);
    const faults = frames
      .filter(([, art]) => {
        const box = art.textBox;
        const day = art.day;
        return !box || box.w < 60 || box.h < 40 || box.x < day.x || box.y < day.y || box.x + box.w > day.x + day.w || box.y + box.h > day.y + day.h;
      })
      .map(([id]) => id);
    expect(faults).toEqual([]);
  });

  it("stands the shelf's six places on its three boards and hangs three prints on its line", () => {
    const boards = new Set(manifest.shelf.places.map((place) => place.y));
    expect([manifest.shelf.places.length, boards.size, manifest.shelf.line.length]).toEqual([6, 3, 3]);
    const shelf = manifest.defaults.shelf!.day;
    const outside = [...manifest.shelf.places, ...manifest.shelf.line].filter((p) => p.x < shelf.x || p.x > shelf.x + shelf.w || p.y < shelf.y || p.y > shelf.y + shelf.h);
    expect(outside).toEqual([]);
  });
});
