import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { build, type Rollup } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type * as Art from "../src/features/cat/art";
import { OVERLAY_ANIMATIONS } from "../src/features/cat/art";
import { COAT_IDS, type CoatId } from "../src/features/cat/coats";
import { ANIMATIONS, CAT_FRAME_PX, CAT_SHEET_COLUMNS, type AnimationGroup, type Posture } from "../src/features/cat/director";
import { launchChromium } from "./support";

// Contact sheets of the cat: every animation of every coat as a sheet of 256-px frames, drawn
// on a canvas as the app draws them (one Path2D per shape), with the shadow under the cat and the
// bed's front over a sleeping one, written to test-output/cat/sheets/<coat>/<animation>.png to be
// looked at. The drawing code itself runs in the page, so only the finished pictures cross over;
// the sheets are transparent, which also makes them half as dear to compress.

const sheetDirectory = fileURLToPath(new URL("../../test-output/cat/sheets/", import.meta.url));
const artEntry = fileURLToPath(new URL("../src/features/cat/art/index.ts", import.meta.url));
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

type SheetPlan = { name: string; frames: number; shadow: Posture; bed: boolean };
type Drawn = { png: string; width: number; height: number; ink: number[] };
type Job = { coat: CoatId; sheets: SheetPlan[]; columns: number; frame: number; shadow: string };

const PLANS: SheetPlan[] = Object.entries(ALL).map(([name, info]) => ({
  name,
  frames: info.frames,
  shadow: SHADOW_OF[info.group],
  bed: info.group === "sleep" || name === "trans_rest_to_sleep" || name === "trans_sleep_to_rest",
}));

/** Runs in the page: draws a coat's sheets, returns them as PNGs and how much each frame inked. */
async function drawSheets({ coat, sheets, columns, frame, shadow }: Job): Promise<Drawn[]> {
  const art = (globalThis as unknown as { catArt: typeof Art }).catArt;
  const paint = (context: OffscreenCanvasRenderingContext2D, drawn: Art.CatFrame, x: number, y: number) => {
    context.setTransform(1, 0, 0, 1, x, y);
    for (const shape of drawn.shapes) {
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
    context.globalAlpha = 1;
    context.setTransform(1, 0, 0, 1, 0, 0);
  };
  const toBase64 = (blob: Blob) =>
    new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).slice(String(reader.result).indexOf(",") + 1));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  const bed = art.catBedFront();
  return Promise.all(
    sheets.map(async (sheet) => {
      const first = art.catFrame(coat, sheet.name, 0);
      const width = first.width;
      const canvas = new OffscreenCanvas(width * columns, frame * Math.ceil(sheet.frames / columns));
      const context = canvas.getContext("2d", { willReadFrequently: true })!;
      const under = art.catShadow(sheet.shadow, shadow);
      for (let index = 0; index < sheet.frames; index += 1) {
        const drawn = index === 0 ? first : art.catFrame(coat, sheet.name, index);
        const x = (index % columns) * width;
        const y = Math.floor(index / columns) * frame;
        const origin = drawn.originX ?? 0;
        paint(context, under, x + origin, y);
        paint(context, drawn, x, y);
        if (sheet.bed) paint(context, bed, x + origin, y);
      }
      // Opaque pixels of each frame, sampled one in four.
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      const ink = Array.from({ length: sheet.frames }, (_, index) => {
        const x0 = (index % columns) * width;
        const y0 = Math.floor(index / columns) * frame;
        let count = 0;
        for (let y = y0; y < y0 + frame; y += 2) {
          for (let x = x0; x < x0 + width; x += 2) if (pixels[(y * canvas.width + x) * 4 + 3]! > 200) count += 1;
        }
        return count * 4;
      });
      return { png: await toBase64(await canvas.convertToBlob({ type: "image/png" })), width: canvas.width, height: canvas.height, ink };
    }),
  );
}

let browser: Browser;
let page: Page;

beforeAll(async () => {
  const bundled = (await build({
    configFile: false,
    logLevel: "silent",
    build: { write: false, minify: false, lib: { entry: artEntry, formats: ["iife"], name: "catArt" } },
  })) as Rollup.RollupOutput[] | Rollup.RollupOutput;
  const code = (Array.isArray(bundled) ? bundled[0]! : bundled).output[0].code;
  browser = await launchChromium();
  page = await browser.newPage();
  await page.addScriptTag({ content: code });
});

afterAll(async () => {
  await browser?.close();
});

describe("contact sheets", () => {
  it.each(COAT_IDS)("every animation of the %s coat", async (coat) => {
    const drawn = await page.evaluate(drawSheets, { coat, sheets: PLANS, columns: CAT_SHEET_COLUMNS, frame: CAT_FRAME_PX, shadow: "#5A4030" });
    const directory = join(sheetDirectory, coat);
    mkdirSync(directory, { recursive: true });
    drawn.forEach((sheet, i) => {
      const { name, frames } = PLANS[i]!;
      const width = Math.round(CAT_FRAME_PX * (ALL[name as keyof typeof ALL]!.aspect ?? 1));
      expect(sheet.width, name).toBe(width * CAT_SHEET_COLUMNS);
      expect(sheet.height, name).toBe(Math.ceil(frames / CAT_SHEET_COLUMNS) * CAT_FRAME_PX);
      // Every frame shows a cat of some size: a frame that drew nothing, or only a speck, fails.
      expect(sheet.ink.length, name).toBe(frames);
      for (const [frame, ink] of sheet.ink.entries()) expect(ink, `${name} frame ${frame}`).toBeGreaterThan(CAT_FRAME_PX * CAT_FRAME_PX * 0.08);
      writeFileSync(join(directory, `${name}.png`), Buffer.from(sheet.png, "base64"));
    });
  });
});
