import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { daysBefore, launchChromium, MORNING, openSeeded, READ, serveDesktopBundle, stored, WALK, type DesktopBundle, type Opened } from "./support";

// The room on Home as a user furnishes it, in the desktop edition without a sync server, in a
// real Chromium: beans earned by ticking habits buy a print, which hangs in the room and is
// still there after a reload; thirty active days bring the moss walls, which "Use it" paints on
// the room's canvas and the shelf shows the keepsake; the poster takes new words; and scrolling
// on past the end of Home pays the floor note's beans on three days in a row.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/screens/room/", import.meta.url));

let bundle: DesktopBundle;
let browser: Browser;

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("room");
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

const FOUND = "2026-03-01T09:00:00.000Z";

const FURNISHED = ["sofa@cloud", "rug@kilim", "art@cat", "poster@oak", "side_lamp@paper", "view@sea", "curtains@sage", "cat_bed@basket"];

function open(appearance: "light" | "dark", entries: Readonly<Record<string, string>>): Promise<Opened> {
  return openSeeded(browser, bundle.server.origin, {
    entries: { settings: JSON.stringify({ appearance }), ...entries },
    context: { colorScheme: appearance },
    clock: "fixed",
  });
}

/** The room's canvas has painted what the documents say, `after` compositions in. */
async function composed(page: Page, after = 0): Promise<void> {
  await page.waitForFunction((count) => Number(document.querySelector(".room-canvas__canvas")?.getAttribute("data-composed") ?? 0) > count, after);
}

async function compositions(page: Page): Promise<number> {
  return Number((await page.locator(".room-canvas__canvas").getAttribute("data-composed")) ?? 0);
}

/** The room's pixels in a box of room units, as a short fingerprint. */
function regionPrint(page: Page, box: { x: number; y: number; w: number; h: number }): Promise<string> {
  return page.evaluate((area) => {
    const canvas = document.querySelector<HTMLCanvasElement>(".room-canvas__canvas")!;
    const k = canvas.width / 1000;
    const data = canvas.getContext("2d")!.getImageData(Math.round(area.x * k), Math.round(area.y * k), Math.round(area.w * k), Math.round(area.h * k)).data;
    let hash = 0;
    for (let i = 0; i < data.length; i += 1) hash = (hash * 31 + data[i]!) | 0;
    return hash.toString(16);
  }, box);
}

/** The colour at a point of the room, "#rrggbb". */
function colourAt(page: Page, x: number, y: number): Promise<string> {
  return page.evaluate(
    ([px, py]) => {
      const canvas = document.querySelector<HTMLCanvasElement>(".room-canvas__canvas")!;
      const k = canvas.width / 1000;
      const [r, g, b] = canvas.getContext("2d")!.getImageData(Math.round(px! * k), Math.round(py! * k), 1, 1).data;
      return `#${[r, g, b].map((v) => v!.toString(16).padStart(2, "0")).join("")}`;
    },
    [x, y],
  );
}

async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(screenshotDirectory, `${name}.png`), fullPage: true });
}

/** The wallet's beans; a wallet never written holds the starting 100. */
async function coinsOf(page: Page): Promise<number> {
  return (await stored<{ coins: number } | null>(page, "wallet"))?.coins ?? 100;
}

/** Puts away a keepsake's reveal, if one stands over the screen. */
async function later(page: Page, name: string): Promise<void> {
  const reveal = page.getByRole("dialog", { name });
  await reveal.waitFor();
  await reveal.getByRole("button", { name: /^(Later|Continue)$/ }).click();
  await reveal.waitFor({ state: "detached" });
}

const PRINT_BOX = { x: 378, y: 362, w: 148, h: 190 };

describe("the room on Home", () => {
  it("buys a print with beans earned from habits, and finds it hanging after a reload", async () => {
    const { context, page, problems } = await open("light", {
      "habits.list": JSON.stringify([WALK, READ]),
      milestones: JSON.stringify({ claimed: { first_habit: FOUND } }),
    });
    await page.goto(`${bundle.server.origin}/`);
    await composed(page);
    const bare = await regionPrint(page, PRINT_BOX);

    await page.getByRole("button", { name: "Decorate" }).click();
    await page.getByRole("group", { name: "Layers" }).getByRole("button", { name: "Print" }).click();
    const moon = page.locator('[data-piece="art@moon"]');
    await moon.getByText("120 beans").waitFor();
    await moon.click();
    await page.getByRole("status").getByText("20 more beans and it's yours.").waitFor();
    await expect(coinsOf(page)).resolves.toBe(100);

    await page.getByRole("checkbox", { name: "Walk done today" }).click();
    await page.getByRole("checkbox", { name: "Read done today" }).click();
    await expect.poll(() => coinsOf(page)).toBeGreaterThanOrEqual(120);
    const before = (await stored<{ coins: number; lifetimeCoins: number }>(page, "wallet"))!;

    const shown = await compositions(page);
    await moon.click();
    await later(page, "First room buy");
    await page.getByRole("status").getByText("Moon print is in your room.").waitFor();
    await composed(page, shown);
    const hung = await regionPrint(page, PRINT_BOX);
    const after = await stored<{ coins: number; lifetimeCoins: number }>(page, "wallet");
    // The first buy's keepsake pays 30 back; lifetime beans count only what was earned.
    expect([after.coins, after.lifetimeCoins]).toEqual([before.coins - 120 + 30, before.lifetimeCoins + 30]);
    expect(hung).not.toBe(bare);

    await page.reload();
    await composed(page);
    await expect(stored<Record<string, string>>(page, "room.choices")).resolves.toMatchObject({ art: "moon" });
    expect(await regionPrint(page, PRINT_BOX)).toBe(hung);
    await page.getByRole("button", { name: "Decorate" }).click();
    await page.getByRole("group", { name: "Layers" }).getByRole("button", { name: "Print" }).click();
    await expect(moon.getAttribute("aria-pressed")).resolves.toBe("true");
    await moon.getByText("Yours").waitFor();

    // Taken back to the default with undo's help, and put up again.
    await page.getByRole("button", { name: "Default" }).click();
    await expect(stored<Record<string, string>>(page, "room.choices")).resolves.not.toHaveProperty("art");
    await page.getByRole("button", { name: "Undo" }).click();
    await expect(stored<Record<string, string>>(page, "room.choices")).resolves.toMatchObject({ art: "moon" });
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each(["light", "dark"] as const)("thirty active days paint the moss walls with Use it, and the shelf shows the keepsake (%s)", async (appearance) => {
    const logs = daysBefore(29).map((day) => ({ habitId: WALK.id, day, completedAt: `${day}T18:00:00.000Z`, coins: 10 }));
    const items = Object.fromEntries(FURNISHED.map((id) => [id, { count: 1, acquiredAt: FOUND }]));
    const choices = Object.fromEntries(FURNISHED.map((id) => id.split("@") as [string, string]));
    const { context, page, problems } = await open(appearance, {
      "habits.list": JSON.stringify([WALK]),
      "habits.logs": JSON.stringify(logs),
      milestones: JSON.stringify({ claimed: { first_habit: FOUND, habits_10: FOUND, days_7: FOUND, first_purchase: FOUND } }),
      inventory: JSON.stringify({ items }),
      "room.choices": JSON.stringify(choices),
    });
    await page.goto(`${bundle.server.origin}/`);
    await composed(page);
    const wallBefore = await colourAt(page, 600, 40);

    await page.getByRole("checkbox", { name: "Walk done today" }).click();
    const reveal = page.getByRole("dialog", { name: "Thirty active days" });
    await reveal.getByRole("button", { name: "Use it" }).click();
    await reveal.waitFor({ state: "detached" });
    await expect(stored<Record<string, string>>(page, "room.choices")).resolves.toMatchObject({ wall: "moss" });
    await expect.poll(() => colourAt(page, 600, 40)).not.toBe(wallBefore);
    if (appearance === "light") expect(await colourAt(page, 600, 40)).toBe("#7f8f86");
    await page.locator(".w-screen__scroll").first().evaluate((element) => element.scrollTo(0, 0));
    await shoot(page, `home-furnished-${appearance}`);

    await page.getByRole("button", { name: "Shelf" }).click();
    const shelf = page.getByRole("region", { name: "Keepsake shelf" });
    await shelf.locator('[data-keepsake="days_30"]').getByText("Thirty active days").waitFor();
    await shelf.getByText("Found: 5").waitFor();
    await shelf.scrollIntoViewIfNeeded();
    await shoot(page, `shelf-${appearance}`);

    await page.getByRole("button", { name: "Decorate" }).click();
    await page.getByRole("group", { name: "Layers" }).getByRole("button", { name: "Wall colour" }).click();
    await page.locator('[data-piece="wall@moss"]').getByText("Yours").waitFor();
    await page.getByRole("region", { name: "Decorate" }).getByRole("list").scrollIntoViewIfNeeded();
    await shoot(page, `decorate-${appearance}`);
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each(["light", "dark"] as const)("writes new words on the poster, which the cat reads back (%s)", async (appearance) => {
    const { context, page, problems } = await open(appearance, { milestones: JSON.stringify({ claimed: { first_text: FOUND } }) });
    await page.goto(`${bundle.server.origin}/`);
    await composed(page);
    const poster = { x: 389, y: 134, w: 122, h: 156 };
    const focusGrowth = await regionPrint(page, poster);

    await page.getByRole("button", { name: "Poster" }).click();
    await page.getByRole("textbox", { name: "Line 1" }).fill("straße und mehr");
    await expect(page.getByRole("textbox", { name: "Line 1" }).inputValue()).resolves.toBe("STRASSE UN");
    await expect(page.getByRole("textbox", { name: "Line 2" }).inputValue()).resolves.toBe("D MEHR");
    await page.getByRole("region", { name: "The poster" }).scrollIntoViewIfNeeded();
    await shoot(page, `poster-${appearance}`);
    const shown = await compositions(page);
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("“STRASSE UN D MEHR”").waitFor();
    await composed(page, shown);
    expect(await regionPrint(page, poster)).not.toBe(focusGrowth);
    const golden = await stored<{ poster: string[] }>(page, "room.golden");
    const milestones = await stored<{ counters: { textEdits: number } }>(page, "milestones");
    expect([golden.poster, milestones.counters.textEdits]).toEqual([["STRASSE UN", "D MEHR"], 1]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("moves the floor note on when the room's floor is dragged up far enough, and not for a short drag", async () => {
    const { context, page, problems } = await open("light", { milestones: JSON.stringify({ claimed: { first_habit: FOUND } }) });
    await page.goto(`${bundle.server.origin}/`);
    await composed(page);
    const note = page.getByTestId("floor-note");
    const room = (await page.locator(".room-canvas").boundingBox())!;
    // On the floor in front of the sofa, clear of the cat in its bed.
    const at = { x: room.x + room.width * 0.3, y: room.y + room.height * 0.95 };
    const drag = async (up: number) => {
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x, at.y - up, { steps: 5 });
      await page.mouse.up();
    };
    await drag(60);
    await expect.poll(async () => Number(await note.getAttribute("data-releases"))).toBe(1);
    await expect(note.textContent()).resolves.toBe("");
    await drag(130);
    await note.getByText("Nothing to scroll here.").waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it("pays the floor note's beans for wheel pulls past the end of Home on three days: 17, 11, 7", async () => {
    const { context, page, problems } = await open("light", {
      "habits.list": JSON.stringify([WALK]),
      milestones: JSON.stringify({ claimed: { first_habit: FOUND } }),
    });
    const coins = () => coinsOf(page);
    const paid: number[] = [];
    for (const day of [0, 1, 2]) {
      if (day > 0) {
        await page.clock.setFixedTime(new Date(MORNING.getTime() + day * 24 * 60 * 60_000));
        await page.reload();
      } else {
        await page.goto(`${bundle.server.origin}/`);
      }
      await composed(page);
      const start = await coins();
      const note = page.getByTestId("floor-note");
      const scroller = page.locator(".w-screen__scroll").first();
      await scroller.evaluate((element) => element.scrollTo(0, element.scrollHeight));
      const box = (await scroller.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const released = async () => Number(await note.getAttribute("data-releases"));
      /** A pull that reaches past the arming point, then the pause the wheel's let-go notices. */
      const pull = async () => {
        const count = await released();
        for (let notch = 0; notch < 4; notch += 1) await page.mouse.wheel(0, 60);
        await expect.poll(released).toBe(count + 1);
      };
      for (let step = 0; step < 7; step += 1) await pull();
      await note.getByText(/Here, \d+ beans\./).waitFor();
      if (day === 0) await shoot(page, "floor-note");
      await expect.poll(coins).toBeGreaterThan(start);
      paid.push((await coins()) - start);
      // Nothing more that day.
      await pull();
      expect(await coins()).toBe(start + paid[day]!);
    }
    expect(paid).toEqual([17, 11, 7]);
    const milestones = await stored<{ floorBribes: string[] }>(page, "milestones");
    expect(milestones.floorBribes).toHaveLength(3);
    expect(problems).toEqual([]);
    await context.close();
  });
});
