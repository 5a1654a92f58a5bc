import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Presence } from "../src/features/desktop";
import { launchChromium, MINUTE, MORNING, openSeeded, serveDesktopBundle, SHELL_BRIDGE, shellRecord, type DesktopBundle, type StaticServer } from "./support";

// The chat-client activity as the desktop edition drives it, built with a chat application's
// identifier, in a real Chromium with a stand-in for the shell's page bridge that records every
// command. The page's clock is Playwright's and stands still unless a test moves it.

const CLIENT_ID = "1122334455667788990";
const WEBSITE = "https://cat.example/hello";

let bundle: DesktopBundle;
let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  bundle = await serveDesktopBundle("presence", { WHISKLY_DISCORD_CLIENT_ID: CLIENT_ID, WHISKLY_WEBSITE_URL: WEBSITE });
  server = bundle.server;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

async function presences(page: Page): Promise<(Presence | null)[]> {
  const { calls } = await shellRecord(page);
  return calls.filter(([command]) => command === "discord_presence_set").map(([, args]) => (args as { presence: Presence | null }).presence);
}

const POLL = { timeout: 10_000 };

describe("the chat-client activity", () => {
  it("tells the shell of a started session with its planned end, and of its pause without a timer", async () => {
    const { context, page, problems } = await openSeeded(browser, server.origin, { initScripts: [SHELL_BRIDGE] });

    await page.goto(`${server.origin}/focus`);
    await page.getByRole("heading", { level: 1, name: "Focus" }).waitFor();
    // The page's clock stands still at the morning, so that is when the page opened.
    const openedAt = MORNING.getTime();
    const fixed = { clientId: CLIENT_ID, state: null, largeImage: "jar", largeText: "Whiskly", buttons: [{ label: "cat.example", url: WEBSITE }] };
    expect(await presences(page)).toEqual([{ ...fixed, details: null, startAt: openedAt, endAt: null }]);

    await page.getByRole("button", { name: "Start focus" }).click();
    const plannedEnd = MORNING.getTime() + 25 * MINUTE;
    await expect.poll(async () => (await presences(page)).at(-1), POLL).toEqual({ ...fixed, details: "Focusing", startAt: null, endAt: plannedEnd });

    await page.clock.runFor(2 * MINUTE);
    await page.getByRole("dialog", { name: "Focus session" }).getByRole("button", { name: "Pause" }).click();
    await expect.poll(async () => (await presences(page)).at(-1), POLL).toEqual({ ...fixed, details: "Paused", startAt: null, endAt: null });

    // One send per change, and none while the page stood idle in between.
    expect((await presences(page)).map((presence) => presence?.details)).toEqual([null, "Focusing", "Paused"]);
    expect(problems).toEqual([]);
    await context.close();
  });
});
