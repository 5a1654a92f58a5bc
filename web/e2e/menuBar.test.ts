import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { MenuBarState } from "../src/features/desktop";
import { launchChromium, MINUTE, MORNING, openSeeded, serveDesktopBundle, SHELL_BRIDGE, shellRecord, type DesktopBundle, type Opened, type StaticServer } from "./support";

// The menu bar item as the desktop edition drives it, in a real Chromium with a stand-in for the
// shell's page bridge that records every command and lets the test choose menu entries the way
// the shell reports them. The page's clock is Playwright's and stands still unless a test moves it.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/menu-bar/", import.meta.url));

let bundle: DesktopBundle;
let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("menu-bar");
  server = bundle.server;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

/** A fresh profile past first run with the stand-in bridge, its store seeded before the first load, the clock still at `MORNING`. */
function open(entries: Readonly<Record<string, string>> = {}): Promise<Opened> {
  return openSeeded(browser, server.origin, { entries, initScripts: [SHELL_BRIDGE] });
}

async function pushed(page: Page): Promise<MenuBarState[]> {
  const { calls } = await shellRecord(page);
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
    expect((await shellRecord(page)).listens.filter((event) => event === "menu-bar-action")).toEqual(["menu-bar-action"]);
    expect(problems).toEqual([]);
    await context.close();
  });
});
