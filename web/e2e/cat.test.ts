import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, MINUTE, openSeeded, serveDesktopBundle, stored, type DesktopBundle, type Opened } from "./support";

// The room cat on Home as a user meets it, in the desktop edition in a real Chromium with the
// page's clock in the test's hands: it moves, falls asleep when left alone, wakes to two taps,
// purrs when stroked, and wears the name and coat chosen for it. Each posture is photographed in
// both themes into test-output/cat/.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/cat/", import.meta.url));

let bundle: DesktopBundle;
let browser: Browser;

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("cat");
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

async function openHome(appearance: "light" | "dark" = "light", entries: Readonly<Record<string, string>> = {}): Promise<Opened> {
  const opened = await openSeeded(browser, bundle.server.origin, {
    entries: { settings: JSON.stringify({ appearance }), ...entries },
    // The cat moves for people who haven't asked for less motion.
    context: { colorScheme: appearance, reducedMotion: "no-preference" },
  });
  await opened.page.goto(`${bundle.server.origin}/`);
  await opened.page.locator(".room-cat canvas").first().waitFor();
  await opened.page.clock.runFor(500);
  return opened;
}

/** The cat's picture as the canvas holds it now. */
function catPixels(page: Page): Promise<string> {
  return page.evaluate(() => {
    const canvases = [...document.querySelectorAll<HTMLCanvasElement>(".room-cat canvas")];
    return canvases.map((canvas) => canvas.toDataURL()).join("|");
  });
}

function posture(page: Page): Promise<string | null> {
  return page.locator(".room-cat").getAttribute("data-posture");
}

/** Moves the page's clock on in steps until the cat is in `wanted`, at most `withinMs`. */
async function runUntilPosture(page: Page, wanted: string, withinMs: number): Promise<number> {
  for (let waited = 0; waited <= withinMs; waited += 1_000) {
    if ((await posture(page)) === wanted) return waited;
    await page.clock.runFor(1_000);
  }
  throw new Error(`the cat was ${await posture(page)} after ${withinMs} ms, not ${wanted}`);
}

/** The middle of the cat's body on screen. */
async function catPoint(page: Page): Promise<{ x: number; y: number }> {
  const box = (await page.locator(".room-cat__cat").boundingBox())!;
  return { x: box.x + box.width * 0.5, y: box.y + box.height * 0.75 };
}

async function stroke(page: Page): Promise<void> {
  const { x, y } = await catPoint(page);
  await page.mouse.move(x - 20, y);
  await page.mouse.down();
  for (let step = 1; step <= 5; step += 1) await page.mouse.move(x - 20 + step * 8, y);
  await page.mouse.up();
  await page.clock.runFor(400);
}

async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.locator(".home__room").screenshot({ path: join(screenshotDirectory, `${name}.png`) });
}

/** Opaque pixels of the canvas within `tolerance` of `hex` in every channel, as a share of all opaque ones. */
function shareOfColour(page: Page, hex: string, tolerance = 12): Promise<number> {
  return page.evaluate(
    ([colour, near]) => {
      const canvas = document.querySelector<HTMLCanvasElement>(".room-cat canvas")!;
      const { data } = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height);
      const want = [1, 3, 5].map((i) => Number.parseInt(colour.slice(i, i + 2), 16));
      let opaque = 0;
      let matching = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3]! < 250) continue;
        opaque += 1;
        if (want.every((value, c) => Math.abs(data[i + c]! - value) <= near)) matching += 1;
      }
      return opaque === 0 ? 0 : matching / opaque;
    },
    [hex, tolerance] as const,
  );
}

describe("the room cat on Home", () => {
  it("moves on its own, falls asleep two minutes after the last touch, and two taps wake it", async () => {
    const { context, page, problems } = await openHome();
    try {
      const first = await catPixels(page);
      await page.clock.runFor(2_000);
      expect(await catPixels(page)).not.toBe(first);
      expect(await posture(page)).toMatch(/side|front/);

      // Left alone: by two minutes in, it has lain down and is on its way to sleep …
      await page.clock.runFor(2 * MINUTE - 2_500);
      const lyingDownAfter = await runUntilPosture(page, "loaf", 15_000);
      expect(lyingDownAfter).toBeLessThan(15_000);
      // … and sleeps once the loaf's stages have passed (at most 30 + 60 + 20 s and the moves between).
      await runUntilPosture(page, "sleep", 2.5 * MINUTE);

      // One tap makes a sleeping cat peek; a second within three seconds opens its eyes.
      const { x, y } = await catPoint(page);
      await page.mouse.click(x, y);
      await page.clock.runFor(1_500);
      expect(await posture(page)).toBe("sleep");
      await page.mouse.click(x, y);
      await runUntilPosture(page, "loaf", 10_000);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it("purrs on the third stroke", async () => {
    const { context, page, problems } = await openHome();
    try {
      const bubble = page.locator(".room-cat .cat-bubble");
      // The day's greeting comes first; let it pass.
      await page.clock.runFor(6_000);
      await stroke(page);
      await stroke(page);
      await expect.poll(() => bubble.count()).toBe(0);
      await stroke(page);
      await expect.poll(() => bubble.textContent()).toBe("prrr");
      expect((await stored<{ petsToday: number }>(page, "cat.play")).petsToday).toBe(3);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it("stands and waves at a tick, and suggests a nap when the day's habits are all done", async () => {
    const habit = (id: string, name: string) => ({
      id,
      name,
      icon: "heart",
      color: "accent",
      schedule: { type: "daily" },
      createdAt: "2026-03-01T09:00:00.000Z",
      archivedAt: null,
    });
    const { context, page, problems } = await openHome("light", {
      "habits.list": JSON.stringify([habit("h-1", "Drink water"), habit("h-2", "Read")]),
    });
    try {
      const room = page.locator(".room-cat");
      await page.clock.runFor(6_000);
      await page.getByRole("checkbox", { name: "Drink water done today" }).click();
      await expect.poll(async () => (await room.getAttribute("data-animation")) ?? "", { timeout: 10_000 }).toMatch(/stand/);
      expect(await page.locator(".room-cat .cat-bubble").count()).toBe(0);
      await page.clock.runFor(6_000);
      // The first tick of all brings a keepsake to put away first.
      const keepsake = page.getByRole("button", { name: "Continue" });
      if (await keepsake.count()) await keepsake.click();
      await page.getByRole("checkbox", { name: "Read done today" }).click();
      await expect.poll(() => page.locator(".room-cat .cat-bubble").textContent()).toBe("All done. Nap time?");
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it("wears the name and coat chosen on the cat's screen", async () => {
    const { context, page, problems } = await openHome();
    try {
      expect(await shareOfColour(page, "#5E422C")).toBeGreaterThan(0.2);
      await page.goto(`${bundle.server.origin}/you/cat`);
      const name = page.getByRole("textbox", { name: "Name" });
      await name.fill("");
      await expect.poll(() => page.getByText("Your cat needs a name.").count()).toBe(1);
      await name.fill("Biscuit the Brave");
      await expect.poll(() => page.getByText("Keep it to 12 characters.").count()).toBe(1);
      await name.fill("  Biscuit  ");
      await page.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => page.locator(".cat-bubble").textContent()).toBe("Biscuit. I like the sound of that.");
      // The line shows by the cat's portrait, wholly inside the window.
      const bubble = page.locator(".cat-screen .cat-bubble");
      await bubble.waitFor();
      const box = (await bubble.boundingBox())!;
      const window = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(window.width);
      await page.getByRole("radio", { name: "Black" }).click();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(screenshotDirectory, "you-cat.png") });
      expect((await stored<{ name: string }>(page, "cat.state")).name).toBe("Biscuit");
      expect(await stored<string>(page, "cat.color")).toBe("black");

      // Back on Home after a restart: the name and the coat were kept.
      await page.goto(`${bundle.server.origin}/`);
      await page.getByRole("group", { name: "Biscuit in the room" }).waitFor();
      await page.clock.runFor(500);
      expect(await shareOfColour(page, "#2D2322")).toBeGreaterThan(0.2);
      expect(await shareOfColour(page, "#5E422C")).toBeLessThan(0.01);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it.each(["light", "dark"] as const)("is photographed in each posture, %s theme", async (appearance) => {
    const { context, page, problems } = await openHome(appearance);
    try {
      await shoot(page, `${appearance}-side`);
      await runUntilPosture(page, "front", 80_000);
      await page.clock.runFor(1_800);
      await shoot(page, `${appearance}-front`);
      await runUntilPosture(page, "loaf", 2 * MINUTE);
      await page.clock.runFor(5_000);
      await shoot(page, `${appearance}-loaf`);
      await runUntilPosture(page, "sleep", 2.5 * MINUTE);
      await page.clock.runFor(3_000);
      await shoot(page, `${appearance}-sleep`);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
