import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LAYOUTS } from "../src/design/tokens";
import type { MenuBarState } from "../src/features/desktop";
import { launchChromium, serveDirectory, type StaticServer } from "./support";

// The menu bar item as the desktop edition drives it, in a real Chromium with a stand-in for the
// shell's page bridge that records every command and lets the test choose menu entries the way
// the shell reports them. The page's clock is Playwright's and stands still unless a test moves it.

const webDirectory = fileURLToPath(new URL("../", import.meta.url));
const screenshotDirectory = fileURLToPath(new URL("../../test-output/menu-bar/", import.meta.url));

let outDir: string;
let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), "whiskly-menu-bar-"));
  await mkdir(screenshotDirectory, { recursive: true });
  server = await serveDirectory(outDir, { fallback: "index.html" });
  // The shell embeds a production build; the test runner's NODE_ENV would give a development one.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({ configFile: join(webDirectory, "vite.config.ts"), mode: "desktop", root: webDirectory, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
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
// answered as a shell with nothing to update would, and "menu-bar-action" handlers can be fed.
const SHELL = `
  window.__WHISKLY_DESKTOP_BUILD__ = 4;
  const handlers = new Map();
  window.__shell = {
    calls: [],
    listens: [],
    choose(id) {
      for (const handler of handlers.get("menu-bar-action") ?? []) handler(id);
    },
  };
  Object.defineProperty(window, "__WHISKLY_BRIDGE__", {
    value: Object.freeze({
      invoke: async (command, args) => {
        window.__shell.calls.push([command, args ?? null]);
        if (command === "secure_items_load") return {};
        return command === "ota_check" ? "no-update" : null;
      },
      listen: async (event, handler) => {
        window.__shell.listens.push(event);
        const live = handlers.get(event) ?? new Set();
        handlers.set(event, live);
        live.add(handler);
        return async () => void live.delete(handler);
      },
    }),
  });
`;

interface ShellRecord {
  readonly calls: [string, unknown][];
  readonly listens: string[];
}

interface Opened {
  readonly context: BrowserContext;
  readonly page: Page;
  readonly problems: string[];
}

async function open(entries: Readonly<Record<string, string>> = {}): Promise<Opened> {
  const context = await browser.newContext({ viewport: LAYOUTS.regular, colorScheme: "light", reducedMotion: "reduce" });
  await context.route((url) => url.origin !== server.origin, (route) => route.abort());
  const seed = { __meta: META, onboarding: FIRST_RUN_DONE, ...entries };
  await context.addInitScript((values: Readonly<Record<string, string>>) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "yes");
    for (const [key, value] of Object.entries(values)) localStorage.setItem(`whiskly\\${key}`, value);
  }, seed);
  await context.addInitScript(SHELL);
  const page = await context.newPage();
  // Installed a little before the moment it stops at, because it runs on until then.
  await page.clock.install({ time: MORNING.getTime() - MINUTE });
  await page.clock.pauseAt(MORNING);
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  return { context, page, problems };
}

function shell(page: Page): Promise<ShellRecord> {
  return page.evaluate(() => (window as unknown as { __shell: ShellRecord }).__shell);
}

async function pushed(page: Page): Promise<MenuBarState[]> {
  const { calls } = await shell(page);
  return calls.filter(([command]) => command === "menu_bar_update").map(([, args]) => (args as { state: MenuBarState }).state);
}

async function lastPushed(page: Page): Promise<MenuBarState | undefined> {
  return (await pushed(page)).at(-1);
}

function choose(page: Page, id: string): Promise<void> {
  return page.evaluate((entry) => (window as unknown as { __shell: { choose(id: string): void } }).__shell.choose(entry), id);
}

const labels = (state: MenuBarState | undefined) => (state?.items ?? []).map((item) => item.label);
const POLL = { timeout: 10_000 };

describe("the menu bar item", () => {
  it("counts a started session down, pauses and resumes it from the menu, and drops the countdown when the timer is switched off", async () => {
    const { context, page, problems } = await open();
    await page.goto(`${server.origin}/focus`);
    await page.getByRole("heading", { level: 1, name: "Focus" }).waitFor();
    // With nothing going on, the menu holds only the way to its settings.
    await expect.poll(() => lastPushed(page), POLL).toEqual({ prefix: "", countdownTo: null, suffix: "", items: [{ id: "open:menu-bar-settings", label: "Menu Bar Settings…", enabled: true }] });

    await page.getByRole("button", { name: "Start focus" }).click();
    const plannedEnd = MORNING.getTime() + 25 * MINUTE;
    await expect.poll(() => lastPushed(page), POLL).toMatchObject({ prefix: "", countdownTo: plannedEnd, suffix: "" });
    expect(labels(await lastPushed(page))).toEqual(["Focusing · 25 min left", "Pause Focus", "", "Menu Bar Settings…"]);

    await page.clock.runFor(2 * MINUTE);
    await choose(page, "focus.pause");
    await expect.poll(() => lastPushed(page), POLL).toMatchObject({ prefix: "⏸ 23:00", countdownTo: null, suffix: "" });
    expect(labels(await lastPushed(page))).toEqual(["Paused · 23 min left", "Resume Focus", "", "Menu Bar Settings…"]);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("whiskly\\focus.current"))) ?? "null")).toMatchObject({ pausedAt: MORNING.getTime() + 2 * MINUTE });

    await page.clock.runFor(MINUTE);
    await choose(page, "focus.resume");
    // The minute of the pause moved the end.
    await expect.poll(() => lastPushed(page), POLL).toMatchObject({ prefix: "", countdownTo: plannedEnd + MINUTE });

    // Picked from the menu, the settings come to the front; the Focus timer switch turns the
    // countdown off at once, while the menu still tells how the session goes.
    await choose(page, "open:menu-bar-settings");
    await page.getByRole("heading", { level: 1, name: "Menu bar" }).waitFor();
    const timer = page.getByRole("switch", { name: "Focus timer" });
    await expect(timer.isChecked()).resolves.toBe(true);
    await timer.click();
    await expect.poll(() => lastPushed(page), POLL).toMatchObject({ prefix: "", countdownTo: null, suffix: "" });
    expect(labels(await lastPushed(page))).toEqual(["Focusing · 23 min left", "Pause Focus", "", "Menu Bar Settings…"]);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("whiskly\\desktop.menuBar"))) ?? "null")).toEqual({ focusTimer: false, mic: true, people: false });

    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(screenshotDirectory, "menu-bar-settings.png") });

    // Every push was a change, and the page listened for the menu once.
    const states = (await pushed(page)).map((state) => JSON.stringify(state));
    expect(states.filter((state, index) => state === states[index - 1])).toEqual([]);
    expect((await shell(page)).listens.filter((event) => event === "menu-bar-action")).toEqual(["menu-bar-action"]);
    expect(problems).toEqual([]);
    await context.close();
  });
});
