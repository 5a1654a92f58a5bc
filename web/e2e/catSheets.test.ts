import { mkdirSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CAT_FRAME_PX, CAT_SHEET_COLUMNS, ANIMATIONS, type AnimationGroup, type Posture } from "../src/features/cat/director";
import { COAT_IDS } from "../src/features/cat/coats";
import { OVERLAY_ANIMATIONS, catBedFront, catFrame, catShadow } from "../src/features/cat/art";
import type { CatShape } from "../src/features/cat/art/types";
import { launchChromium } from "./support";

// Contact sheets of the cat: every animation of every coat as a sheet of 256-px frames, drawn
// with a canvas as the app draws them (one Path2D per shape), with the shadow under the cat and
// the bed's front over a sleeping one, written to test-output/cat/sheets/ to be looked at.

const sheetDirectory = fileURLToPath(new URL("../../test-output/cat/sheets/", import.meta.url));
const ALL = { ...ANIMATIONS, ...OVERLAY_ANIMATIONS };
const SHADOW_OF: Readonly<Record<AnimationGroup, Posture>> = {
  side: "side",
  stand: "side",
  trans: "side",
  stretch: "loaf",
  front: "front",
  loaf: "loaf",
  sleep: "sleep",
};
const BACKGROUND = "#F6EFE6";
const SHADOW = "#5A4030";

type Layer = { shapes: readonly CatShape[]; offsetX: number };
type Sheet = { name: string; width: number; rows: number; cells: Layer[][] };
type Drawn = { png: string; width: number; height: number; ink: number[] };

function sheetOf(coat: (typeof COAT_IDS)[number], name: string): Sheet {
  const info = ALL[name as keyof typeof ALL]!;
  const group = info.group;
  const sleeping = group === "sleep" || name === "trans_rest_to_sleep" || name === "trans_sleep_to_rest";
  const cells: Layer[][] = [];
  let width = CAT_FRAME_PX;
  for (let frame = 0; frame < info.frames; frame += 1) {
    const drawn = catFrame(coat, name, frame);
    width = drawn.width;
    const origin = drawn.originX ?? 0;
    const layers: Layer[] = [{ shapes: catShadow(SHADOW_OF[group], SHADOW).shapes, offsetX: origin }, { shapes: drawn.shapes, offsetX: 0 }];
    if (sleeping) layers.push({ shapes: catBedFront().shapes, offsetX: origin });
    cells.push(layers);
  }
  return { name, width, rows: Math.ceil(info.frames / CAT_SHEET_COLUMNS), cells };
}

/** Runs in the page: draws each sheet, returns it as a PNG and how many pixels each frame inked. */
async function drawSheets({ sheets, columns, frame, background }: { sheets: Sheet[]; columns: number; frame: number; background: string }): Promise<Drawn[]> {
  const toBase64 = async (blob: Blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  // The sheets are encoded side by side: the browser compresses them on its worker threads.
  return Promise.all(sheets.map(async (sheet) => {
    const canvas = new OffscreenCanvas(sheet.width * columns, frame * sheet.rows);
    const context = canvas.getContext("2d", { willReadFrequently: true })!;
    context.fillStyle = background;
    context.fillRect(0, 0, canvas.width, canvas.height);
    const ink: number[] = [];
    sheet.cells.forEach((layers, index) => {
      const x = (index % columns) * sheet.width;
      const y = Math.floor(index / columns) * frame;
      for (const layer of layers) {
        context.setTransform(1, 0, 0, 1, x + layer.offsetX, y);
        for (const shape of layer.shapes) {
          const path = new Path2D(shape.d);
          context.globalAlpha = shape.opacity ?? 1;
          if (shape.fill !== "none") {
            context.fillStyle = shape.fill;
            context.fill(path);
          }
          if (shape.stroke) {
            context.strokeStyle = shape.stroke;
            context.lineWidth = shape.strokeWidth ?? 1;
            context.lineCap = "round";
            context.lineJoin = "round";
            context.stroke(path);
          }
        }
      }
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.globalAlpha = 1;
      const pixels = context.getImageData(x, y, sheet.width, frame).data;
      let count = 0;
      for (let i = 0; i < pixels.length; i += 16) if (pixels[i] !== 0xf6 || pixels[i + 1] !== 0xef || pixels[i + 2] !== 0xe6) count += 1;
      ink.push(count * 4);
    });
    return { png: await toBase64(await canvas.convertToBlob({ type: "image/png" })), width: canvas.width, height: canvas.height, ink };
  }));
}

let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

/** Draws one coat's sheets on a page of its own, writes them and checks what was drawn. */
async function coatSheets(page: Page, coat: (typeof COAT_IDS)[number]): Promise<void> {
  const names = Object.keys(ALL);
  const sheets = names.map((name) => sheetOf(coat, name));
  const drawn = await page.evaluate(drawSheets, { sheets, columns: CAT_SHEET_COLUMNS, frame: CAT_FRAME_PX, background: BACKGROUND });
  const directory = join(sheetDirectory, coat);
  mkdirSync(directory, { recursive: true });
  drawn.forEach((sheet, i) => {
    const name = names[i]!;
    const { frames } = ALL[name as keyof typeof ALL]!;
    expect(sheet.width, name).toBe(sheets[i]!.width * CAT_SHEET_COLUMNS);
    expect(sheet.height, name).toBe(Math.ceil(frames / CAT_SHEET_COLUMNS) * CAT_FRAME_PX);
    // Every frame shows a cat of some size (a frame that drew nothing, or only a speck, fails).
    expect(sheet.ink.length, name).toBe(frames);
    for (const [frame, ink] of sheet.ink.entries()) expect(ink, `${coat} ${name} frame ${frame}`).toBeGreaterThan(CAT_FRAME_PX * CAT_FRAME_PX * 0.08);
    writeFileSync(join(directory, `${name}.png`), Buffer.from(sheet.png, "base64"));
  });
}

describe("contact sheets", () => {
  it("every animation of every coat", async () => {
    // Software rendering is the cost here, so the coats are drawn on as many pages (each its own
    // renderer process) as there are cores.
    const queue = [...COAT_IDS];
    const worker = async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      for (let coat = queue.shift(); coat; coat = queue.shift()) await coatSheets(page, coat);
      await context.close();
    };
    await Promise.all(Array.from({ length: Math.min(queue.length, Math.max(1, availableParallelism())) }, worker));
  });
});
