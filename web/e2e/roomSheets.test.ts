import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, openSeeded, serveDesktopBundle, type DesktopBundle } from "./support";

// The room's contact sheets on "/dev/sheets" in the desktop edition, one picture per sheet in
// test-output/screens/room/, to be looked at: every piece in place by day and by night, whole
// rooms, the keepsakes, a full shelf, the poster in four languages, the floor note and the
// theme swatches. The test itself only makes sure that every picture of the sheets was found and
// drawn, which a missing or broken file would not be.

const screenDirectory = fileURLToPath(new URL("../../test-output/screens/room/", import.meta.url));

let bundle: DesktopBundle;
let browser: Browser;

beforeAll(async () => {
  bundle = await serveDesktopBundle("room-sheets");
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

describe("the room's contact sheets", () => {
  it("draw every picture of the room and are saved sheet by sheet", async () => {
    const { context, page, problems } = await openSeeded(browser, bundle.server.origin, {
      context: { viewport: { width: 1280, height: 900 } },
      clock: "fixed",
    });
    try {
      await page.goto(`${bundle.server.origin}/dev/sheets`);
      await page.locator('[data-sheet="rooms"]').waitFor();
      const pictures = page.locator(".room-sheets img");
      await page.waitForFunction(() => [...document.querySelectorAll<HTMLImageElement>(".room-sheets img")].every((image) => image.complete), undefined, { timeout: 30_000 });
      const broken = await pictures.evaluateAll((images) =>
        (images as HTMLImageElement[]).filter((image) => image.naturalWidth === 0).map((image) => image.getAttribute("src")?.slice(0, 80)),
      );
      expect(broken).toEqual([]);
      expect(await pictures.count()).toBeGreaterThan(92 * 2 * 2);

      const sheets = await page.locator("[data-sheet]").evaluateAll((sections) => sections.map((section) => section.getAttribute("data-sheet")!));
      expect(sheets).toEqual(expect.arrayContaining(["rooms", "layer-sofa", "layer-poster", "walls", "keepsakes", "shelf", "poster", "floor-note"]));
      expect(sheets.filter((sheet) => sheet.startsWith("layer-"))).toHaveLength(17);

      mkdirSync(screenDirectory, { recursive: true });
      for (const sheet of sheets) {
        await page.locator(`[data-sheet="${sheet}"]`).screenshot({ path: join(screenDirectory, `${sheet}.png`), animations: "disabled" });
      }
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
