import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, MINUTE, MORNING, openSeeded, serveDesktopBundle, stored, type DesktopBundle, type Opened } from "./support";

// The cat walking over the screens, in the desktop edition in a real Chromium with motion allowed:
// it walks in from the side when a screen opens, sits on a spot the screen marks, runs off when
// tapped and stays away for its quiet time, sleeps through a focus session, and leaves Home to
// the room's own cat. The page's clock is Playwright's: the cat's behaviour moves only when the
// test moves the clock, while its walks, being compositor animations, take their real time.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/cat/", import.meta.url));
const SECOND = 1_000;
/** Comfortably past the longest arrival after a screen change (700 ms, give or take 200). */
const ARRIVAL = 1_200;
const TODAY = "2026-03-11";

let bundle: DesktopBundle;
let browser: Browser;

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("cat-overlay");
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

const HABITS = JSON.stringify([
  { id: "h-test-1", name: "Drink water", icon: "water", color: "habitBlue", schedule: { type: "daily" }, createdAt: "2026-03-01T09:00:00.000Z", archivedAt: null },
]);

/**
 * A content cat (neither sleepy nor playful nor lonely), already greeted today so that the only
 * lines are the ones a test causes.
 */
function open({ motion = "no-preference", greeted = true }: { motion?: "reduce" | "no-preference"; greeted?: boolean } = {}): Promise<Opened> {
  return openSeeded(browser, bundle.server.origin, {
    context: { reducedMotion: motion },
    entries: {
      "habits.list": HABITS,
      "cat.state": JSON.stringify({ name: "Mochi", energy: 50, affection: 45 }),
      "cat.play": JSON.stringify({ day: TODAY, petsToday: 0, greetedDay: greeted ? TODAY : null }),
    },
  });
}

const cat = (page: Page) => page.locator(".cat-overlay__cat");

type CatSeen = { behaviour: string; anchor: string | null; there: string | null; animation: string | null; walking: boolean; box: { left: number; top: number; right: number; bottom: number } };

function catSeen(page: Page): Promise<CatSeen> {
  return page.evaluate(() => {
    const element = document.querySelector<HTMLElement>(".cat-overlay__cat")!;
    const box = element.getBoundingClientRect();
    return {
      behaviour: element.dataset.behaviour!,
      anchor: element.dataset.anchor ?? null,
      there: element.dataset.there ?? null,
      animation: element.dataset.animation ?? null,
      walking: element.getAnimations().some((animation) => animation.playState === "running"),
      box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
    };
  });
}

/** Where the walk under way started: the first keyframe's translation. */
function walkStart(page: Page): Promise<{ x: number; y: number } | null> {
  return page.evaluate(() => {
    const [walk] = document.querySelector(".cat-overlay__cat")!.getAnimations();
    const first = (walk?.effect as KeyframeEffect | undefined)?.getKeyframes()[0]?.transform;
    const match = typeof first === "string" ? /translate3d\(([-\d.]+)px, ([-\d.]+)px/.exec(first) : null;
    return match ? { x: Number(match[1]), y: Number(match[2]) } : null;
  });
}

/** The top edge of the element marking `anchor`, and its left and right. */
function anchorBox(page: Page, anchor: string): Promise<{ left: number; top: number; right: number; bottom: number }> {
  return page.evaluate((id) => {
    const box = document.querySelector(`[data-cat-anchor="${id}"]`)!.getBoundingClientRect();
    return { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
  }, anchor);
}

/**
 * Waits until the cat has arrived in the machine and its walk has played out (in real time),
 * then lets the animation frame run in which the cat keeps to a spot that moved meanwhile (a
 * layer done sliding in): the page's animation frames follow Playwright's clock.
 */
async function settled(page: Page): Promise<CatSeen> {
  await page.clock.runFor(ARRIVAL);
  await expect.poll(async () => (await catSeen(page)).walking, { timeout: 5 * SECOND }).toBe(false);
  await page.clock.runFor(50);
  await expect.poll(async () => (await catSeen(page)).walking, { timeout: 5 * SECOND }).toBe(false);
  return catSeen(page);
}

async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(screenshotDirectory, `overlay-${name}.png`), fullPage: false });
}

const tab = (page: Page, name: string) => page.getByRole("navigation", { name: "Main sections" }).getByRole("link", { name });

describe("the overlay cat", () => {
  it("walks in on Focus from the side, sits on a marked spot, looks up when stroked, and when tapped runs off and stays away", async () => {
    const { context, page, problems } = await open();
    await page.goto(`${bundle.server.origin}/focus`);
    await page.getByRole("heading", { level: 1, name: "Focus" }).waitFor();

    // On its way in: the walk cycle, from a start wholly past one side of the window.
    await expect.poll(async () => (await catSeen(page)).behaviour).toBe("walk");
    const coming = await catSeen(page);
    expect(coming).toMatchObject({ there: "false", animation: "walk" });
    const start = await walkStart(page);
    expect(start).not.toBeNull();
    const size = coming.box.right - coming.box.left;
    expect(start!.x + size <= 0 || start!.x >= 440).toBe(true);

    const sitting = await settled(page);
    expect(sitting).toMatchObject({ behaviour: "sit-in-ui-container", there: "true", walking: false });
    expect(sitting.animation).not.toBe("walk");
    // The feet stand on the spot's top edge, the cat within the element's width and the window.
    const spot = await anchorBox(page, sitting.anchor!);
    // The drawing's ground line is 232 of its 256 units down.
    const feet = sitting.box.top + (sitting.box.bottom - sitting.box.top) * (232 / 256);
    expect(Math.abs(feet - spot.top)).toBeLessThan(1.5);
    expect((sitting.box.left + sitting.box.right) / 2).toBeGreaterThanOrEqual(spot.left);
    expect((sitting.box.left + sitting.box.right) / 2).toBeLessThanOrEqual(spot.right);
    expect(sitting.box.left).toBeGreaterThanOrEqual(0);
    expect(sitting.box.right).toBeLessThanOrEqual(440);

    // Only the cat takes the pointer: anywhere else the screen under the layer gets it.
    const under = await page.evaluate(() => document.elementFromPoint(20, 300)?.closest(".cat-overlay") ?? null);
    expect(under).toBeNull();

    // A stroke: one pet for the gesture, the affection and the day's count kept, and it looks up.
    const middle = { x: (sitting.box.left + sitting.box.right) / 2, y: (sitting.box.top + sitting.box.bottom) / 2 };
    await page.mouse.move(middle.x - 12, middle.y);
    await page.mouse.down();
    await page.mouse.move(middle.x + 12, middle.y, { steps: 6 });
    await page.mouse.up();
    await expect.poll(async () => (await catSeen(page)).behaviour).toBe("look-at-user");
    await expect(stored(page, "cat.play")).resolves.toMatchObject({ petsToday: 1 });
    await expect(stored(page, "cat.state")).resolves.toMatchObject({ affection: 47 });

    // A tap: the cat runs off with its ellipsis, and keeps quiet for fifteen minutes.
    await cat(page).click();
    await expect.poll(async () => (await catSeen(page)).behaviour).toBe("shoo");
    await page.locator(".cat-overlay .cat-bubble").filter({ hasText: "…" }).waitFor();
    const quiet = await stored<{ quietUntil: number }>(page, "cat.state");
    expect(quiet.quietUntil).toBe(MORNING.getTime() + ARRIVAL + 50 + 15 * MINUTE);
    await page.clock.runFor(SECOND);
    await expect.poll(async () => (await catSeen(page)).behaviour).toBe("gone");

    // Away it stays, on this screen and the next, until the quiet time is over.
    await tab(page, "Progress").click();
    await page.getByRole("heading", { level: 1, name: "Progress" }).waitFor();
    await page.clock.runFor(10 * MINUTE);
    expect((await catSeen(page)).behaviour).toBe("gone");
    await page.clock.runFor(4 * MINUTE);
    expect((await catSeen(page)).behaviour).toBe("gone");
    await page.clock.runFor(MINUTE);
    await expect.poll(async () => (await catSeen(page)).behaviour).not.toBe("gone");
    expect(problems).toEqual([]);
    await context.close();
  });

  it("leaves Home to the room's cat, sleeps through a focus session keeping watch, and only stretches when tapped then", async () => {
    const { context, page, problems } = await open();
    await page.goto(bundle.server.origin);
    await page.getByRole("heading", { level: 1 }).first().waitFor();
    await page.clock.runFor(ARRIVAL);
    expect((await catSeen(page)).behaviour).toBe("gone");

    await tab(page, "Focus").click();
    await settled(page);
    await page.getByRole("button", { name: "Start focus" }).click();
    const asleep = await settled(page);
    expect(asleep).toMatchObject({ behaviour: "sleep", anchor: "top-edge:session-actions", animation: "sleep_idle" });
    // On the session's buttons, where the layer came to rest after sliding in.
    const actions = await anchorBox(page, "top-edge:session-actions");
    expect(Math.abs(asleep.box.top + (asleep.box.bottom - asleep.box.top) * (232 / 256) - actions.top)).toBeLessThan(1.5);
    await page.locator(".cat-overlay .cat-bubble").filter({ hasText: "I'll keep watch." }).waitFor();
    await shoot(page, "session");
    // Asleep it stays, however long the session runs.
    await page.clock.runFor(10 * MINUTE);
    expect((await catSeen(page)).behaviour).toBe("sleep");

    // A tap wakes it for a stretch (it doesn't run off during a session), then it sleeps on; the
    // stretch is drawn to its end, the cat back on its feet, before it lies down again.
    await cat(page).click();
    await expect.poll(async () => (await catSeen(page)).behaviour).toBe("stretch");
    expect((await catSeen(page)).animation).toBe("stretch_side");
    await page.clock.runFor(1_300);
    await expect.poll(async () => (await catSeen(page)).behaviour).toBe("sleep");
    expect((await catSeen(page)).animation).toBe("stretch_side");
    await page.clock.runFor(1_200);
    await expect.poll(async () => (await catSeen(page)).animation).toBe("sleep_idle");
    await expect(stored(page, "cat.state")).resolves.toMatchObject({ quietUntil: 0 });
    expect(problems).toEqual([]);
    await context.close();
  });

  it("with reduced motion appears at its spot without walking, and greets once a day when it sits there", async () => {
    const { context, page, problems } = await open({ motion: "reduce", greeted: false });
    await page.goto(`${bundle.server.origin}/progress`);
    await page.getByRole("heading", { level: 1, name: "Progress" }).waitFor();
    // On its way it is not seen at all, and nothing moves.
    await expect.poll(async () => (await catSeen(page)).behaviour).toBe("gone");
    await expect(cat(page).isVisible()).resolves.toBe(false);
    await page.clock.runFor(ARRIVAL);
    await expect.poll(async () => (await catSeen(page)).there).toBe("true");
    const there = await catSeen(page);
    expect(there.walking).toBe(false);
    await expect(cat(page).isVisible()).resolves.toBe(true);
    await expect(page.evaluate(() => document.querySelector(".cat-overlay__cat")!.getAnimations().length)).resolves.toBe(0);
    const spot = await anchorBox(page, there.anchor!);
    expect(Math.abs(there.box.top + (there.box.bottom - there.box.top) * (232 / 256) - spot.top)).toBeLessThan(1.5);

    await page.locator(".cat-overlay .cat-bubble").filter({ hasText: "Morning. Slow starts count." }).waitFor();
    await expect(stored(page, "cat.play")).resolves.toMatchObject({ greetedDay: TODAY });
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each([
    ["focus", "/focus", "Focus"],
    ["progress", "/progress", "Progress"],
    ["you", "/you", "You"],
  ])("sits on %s, drawn whole at its spot (screenshot)", async (name, path, heading) => {
    const { context, page, problems } = await open();
    await page.goto(`${bundle.server.origin}${path}`);
    await page.getByRole("heading", { level: 1, name: heading }).waitFor();
    const seen = await settled(page);
    expect(seen.there).toBe("true");
    // Something is drawn on the cat's canvas: the frame painted, not an empty box.
    const painted = await page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>(".cat-overlay__cat canvas")!;
      const pixels = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      let opaque = 0;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i]! > 0) opaque += 1;
      return opaque / (canvas.width * canvas.height);
    });
    expect(painted).toBeGreaterThan(0.05);
    await shoot(page, name);
    expect(problems).toEqual([]);
    await context.close();
  });
});
