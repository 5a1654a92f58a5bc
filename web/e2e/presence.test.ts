import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LAYOUTS } from "../src/design/tokens";
import type { Presence } from "../src/features/desktop";
import { launchChromium, serveDirectory, type StaticServer } from "./support";

// The chat-client activity as the desktop edition drives it, built with a chat application's
// identifier, in a real Chromium with a stand-in for the shell's page bridge that records every
// command. The page's clock is Playwright's and stands still unless a test moves it.

const webDirectory = fileURLToPath(new URL("../", import.meta.url));
const CLIENT_ID = "1122334455667788990";
const WEBSITE = "https://cat.example/hello";

let outDir: string;
let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), "whiskly-presence-"));
  server = await serveDirectory(outDir, { fallback: "index.html" });
  // The shell embeds a production build; the test runner's NODE_ENV would give a development one.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  process.env.WHISKLY_DISCORD_CLIENT_ID = CLIENT_ID;
  process.env.WHISKLY_WEBSITE_URL = WEBSITE;
  try {
    await build({ configFile: join(webDirectory, "vite.config.ts"), mode: "desktop", root: webDirectory, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
    delete process.env.WHISKLY_DISCORD_CLIENT_ID;
    delete process.env.WHISKLY_WEBSITE_URL;
  }
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

/** Wednesday 11 March 2026, mid-morning. */
const MORNING = new Date("2026-03-11T09:30:00");
const MINUTE = 60_000;
const META = JSON.stringify({ version: 11, updatedAt: "2026-03-01T09:00:00.000Z" });
const FIRST_RUN_DONE = JSON.stringify({ completed: true, completedAt: "2026-03-01T09:00:00.000Z" });

// Stands in for the object the shell injects at document start: commands are recorded and
// answered as a shell with nothing to update would.
const SHELL = `
  window.__WHISKLY_DESKTOP_BUILD__ = 4;
  window.__shellCalls = [];
  Object.defineProperty(window, "__WHISKLY_BRIDGE__", {
    value: Object.freeze({
      invoke: async (command, args) => {
        window.__shellCalls.push([command, args ?? null]);
        if (command === "secure_items_load") return {};
        return command === "ota_check" ? "no-update" : null;
      },
      listen: async () => async () => {},
    }),
  });
`;

async function presences(page: Page): Promise<(Presence | null)[]> {
  const calls = await page.evaluate(() => (window as unknown as { __shellCalls: [string, unknown][] }).__shellCalls);
  return calls.filter(([command]) => command === "discord_presence_set").map(([, args]) => (args as { presence: Presence | null }).presence);
}

const POLL = { timeout: 10_000 };

describe("the chat-client activity", () => {
  it("tells the shell of a started session with its planned end, and of its pause without a timer", async () => {
    const context = await browser.newContext({ viewport: LAYOUTS.regular, colorScheme: "light", reducedMotion: "reduce" });
    await context.route((url) => url.origin !== server.origin, (route) => route.abort());
    await context.addInitScript((values: Readonly<Record<string, string>>) => {
      for (const [key, value] of Object.entries(values)) localStorage.setItem(`whiskly\\${key}`, value);
    }, { __meta: META, onboarding: FIRST_RUN_DONE });
    await context.addInitScript(SHELL);
    const page = await context.newPage();
    // Installed a minute early: real time passes before pauseAt, which cannot go back.
    await page.clock.install({ time: MORNING.getTime() - 60_000 });
    await page.clock.pauseAt(MORNING);
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));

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
