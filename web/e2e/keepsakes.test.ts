import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { daysBefore, launchChromium, openSeeded, serveDesktopBundle, stored, WALK, type DesktopBundle, type Opened } from "./support";

// Keepsakes as a user finds them, in the desktop edition without a sync server, in a real
// Chromium: the tick that reaches thirty active days reveals the keepsake with the moss walls,
// "Use it" puts them in the room for good, the keepsakes screen lists it, and its card saved as
// a picture counts as a first share. The page's clock is fixed to one morning.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/screens/room/", import.meta.url));

let bundle: DesktopBundle;
let browser: Browser;

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("keepsakes");
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

/** Twenty-nine days walked, the keepsakes they reached already found: today's tick makes thirty. */
function walkedProfile(appearance: "light" | "dark"): Promise<Opened> {
  const logs = daysBefore(29).map((day) => ({ habitId: WALK.id, day, completedAt: `${day}T18:00:00.000Z`, coins: 10 }));
  const found = "2026-03-01T09:00:00.000Z";
  return openSeeded(browser, bundle.server.origin, {
    entries: {
      "habits.list": JSON.stringify([WALK]),
      "habits.logs": JSON.stringify(logs),
      milestones: JSON.stringify({ claimed: { first_habit: found, habits_10: found, days_7: found } }),
      settings: JSON.stringify({ appearance }),
    },
    context: { acceptDownloads: true, colorScheme: appearance },
    clock: "fixed",
  });
}

async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(screenshotDirectory, `${name}.png`), fullPage: false });
}

describe("keepsakes", () => {
  it.each(["light", "dark"] as const)("reveals thirty active days on the tick that reaches them, and Use it puts the moss walls in the room (%s)", async (appearance) => {
    const { context, page, problems } = await walkedProfile(appearance);
    await page.goto(`${bundle.server.origin}/`);
    await page.getByRole("checkbox", { name: "Walk done today" }).click();

    const reveal = page.getByRole("dialog", { name: "Thirty active days" });
    await reveal.waitFor();
    await reveal.getByText("Moss walls came with it. Use them whenever you like.").waitFor();
    await reveal.getByText("+100 beans").waitFor();
    await shoot(page, `reveal-${appearance}`);
    await reveal.getByRole("button", { name: "Use it" }).click();
    await reveal.waitFor({ state: "detached" });

    const room = await stored<Record<string, string>>(page, "room.choices");
    const inventory = await stored<{ items: Record<string, unknown> }>(page, "inventory");
    const wallet = await stored<{ coins: number }>(page, "wallet");
    expect([room.wall, Object.keys(inventory.items), wallet.coins]).toEqual(["moss", ["wall@moss"], 100 + 10 + 100]);

    // Kept across a reload, and nothing revealed twice.
    await page.reload();
    await page.getByRole("checkbox", { name: "Walk done today" }).waitFor();
    await expect(page.getByRole("dialog").count()).resolves.toBe(0);
    await expect(stored<Record<string, string>>(page, "room.choices")).resolves.toMatchObject({ wall: "moss" });

    await page.goto(`${bundle.server.origin}/keepsakes`);
    const found = page.getByRole("region", { name: "Found" }).or(page.locator("section", { hasText: "Found" }));
    await found.first().getByText("Thirty active days").waitFor();
    await page.getByText("30 of 100 days").first().waitFor();
    await shoot(page, `keepsakes-${appearance}`);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("saves a keepsake's card as a picture, which counts as a first share", async () => {
    const { context, page, problems } = await walkedProfile("light");
    await page.goto(`${bundle.server.origin}/share?kind=keepsake&id=days_7`);
    await page.getByText("Mochi found a keepsake").waitFor();
    await shoot(page, "keepsake-card");
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Save image" }).click()]);
    expect(download.suggestedFilename()).toMatch(/\.png$/);
    await page.getByRole("dialog", { name: "First share" }).waitFor();
    const milestones = await stored<{ counters: { shares: number }; claimed: Record<string, string> }>(page, "milestones");
    expect([milestones.counters.shares, "first_share" in milestones.claimed]).toEqual([1, true]);
    expect(problems).toEqual([]);
    await context.close();
  });
});
