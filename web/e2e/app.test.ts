import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, BrowserContextOptions, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LAYOUTS } from "../src/design/tokens";
import { TABLES } from "../src/i18n/tables";
import { launchChromium, serveDirectory, type StaticServer } from "./support";

// The desktop edition as the shell would serve it, in a real Chromium: one loopback server
// answers the app for every path (as the app server does) and also plays the maker's content
// server for the remote settings, whose location is built in as a build setting.

const webDirectory = fileURLToPath(new URL("../", import.meta.url));
const screenshotDirectory = fileURLToPath(new URL("../../test-output/screens/", import.meta.url));

const REMOTE_SETTINGS_PATH = "/remote-settings/whiskly/settings.json";
const DOWNLOAD_PATH = "/download-whiskly";
const DESKTOP_BUILD = 4;

let outDir: string;
let server: StaticServer;
let browser: Browser;
/** What the content server answers for the remote settings; each test sets its own. */
let remoteReply: { status: number; body: string } = { status: 200, body: "{}" };

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), "whiskly-app-"));
  server = await serveDirectory(outDir, {
    fallback: "index.html",
    handlers: {
      [REMOTE_SETTINGS_PATH]: (_request, response) => {
        response.writeHead(remoteReply.status, { "content-type": "application/json" }).end(remoteReply.body);
      },
      [DOWNLOAD_PATH]: (_request, response) => response.writeHead(200, { "content-type": "text/html" }).end("<h1>Download</h1>"),
    },
  });
  // The content server's location is a build setting, so the bundle is built pointing at it.
  // The test runner has set NODE_ENV to "test", which would give a development build of React;
  // the shell embeds a production build, and that is what is tested.
  const nodeEnv = process.env.NODE_ENV;
  process.env.WHISKLY_REMOTE_SETTINGS_ORIGIN = server.origin;
  process.env.NODE_ENV = "production";
  try {
    await build({ configFile: join(webDirectory, "vite.config.ts"), mode: "desktop", root: webDirectory, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    delete process.env.WHISKLY_REMOTE_SETTINGS_ORIGIN;
    process.env.NODE_ENV = nodeEnv;
  }
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

const META = JSON.stringify({ version: 11, updatedAt: "2026-03-01T09:00:00.000Z" });
const FIRST_RUN_DONE = JSON.stringify({ completed: true, completedAt: "2026-03-01T09:00:00.000Z" });

/** Local-storage entries of the app's store, by entry key. */
type Entries = Readonly<Record<string, string>>;

interface Opened {
  readonly context: BrowserContext;
  readonly page: Page;
  readonly problems: string[];
}

/**
 * A fresh browser profile with `entries` in the app's store before the first load (only then,
 * so that a reload sees what the app wrote), and `script` run before the page's own.
 */
async function open(entries: Entries = {}, options: BrowserContextOptions = {}, script?: string): Promise<Opened> {
  const context = await browser.newContext({ viewport: LAYOUTS.regular, ...options });
  // Only the loopback server may be reached.
  await context.route((url) => url.origin !== server.origin, (route) => route.abort());
  await context.addInitScript((seed: Entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "yes");
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(`whiskly\\${key}`, value);
  }, entries);
  if (script) await context.addInitScript(script);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  return { context, page, problems };
}

function stored(page: Page, storeKey: string): Promise<string | null> {
  return page.evaluate((key) => localStorage.getItem(key), storeKey);
}

function heading(page: Page, name: string) {
  return page.getByRole("heading", { level: 1, name });
}

/** The splash showing the update notice; its description names it. */
function updateNotice(page: Page) {
  return page.getByRole("main", { name: /^Whiskly\. Time for an update/ });
}

describe("first run", () => {
  it("lands on the sign-in gate of the desktop edition, and Continue opens the home tab", async () => {
    const { context, page, problems } = await open();
    await page.goto(`${server.origin}/`);
    await heading(page, "Whiskly on your computer").waitFor();
    expect(new URL(page.url()).pathname).toBe("/welcome");
    await expect(page.getByText("Sign in with your phone to bring your cat, beans and room here.").isVisible()).resolves.toBe(true);
    // The gate has nothing behind it to go back to.
    await expect(page.getByRole("button", { name: "Back" }).count()).resolves.toBe(0);
    // This build names no sync server, so the computer cannot pair and says so.
    await expect(page.getByText("Not available yet. This computer can't sign in.").isVisible()).resolves.toBe(true);
    await expect(page.getByRole("img", { name: "Sign-in code for your phone" }).count()).resolves.toBe(0);

    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("navigation", { name: "Main sections" }).waitFor();
    expect(new URL(page.url()).pathname).toBe("/");
    expect(JSON.parse((await stored(page, "whiskly\\onboarding")) ?? "{}")).toMatchObject({ completed: true });
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("routes", () => {
  it.each([
    ["/habits?highlight=h-1", "/?highlight=h-1", "navigation", "Main sections"],
    ["/you/menu-bar", "/you", "heading", "You"],
    ["/you/desktop-widgets", "/you", "heading", "You"],
    ["/together/abc", "/friends", "heading", "Friends"],
    ["/no/such/screen", "/", "navigation", "Main sections"],
    ["/habit/h-1", "/habit/h-1", "heading", "Habit"],
    ["/you/settings", "/you/settings", "heading", "Settings"],
    // A link into a focus session leaves no screen of its own behind.
    ["/focus/session?minutes=25&source=widget&mode=single", "/", "navigation", "Main sections"],
  ] as const)("%s shows %s", async (path, expected, role, name) => {
    const { context, page, problems } = await open({ __meta: META, onboarding: FIRST_RUN_DONE });
    await page.goto(server.origin + path);
    await page.getByRole(role, { name, exact: true }).first().waitFor();
    const { pathname, search } = new URL(page.url());
    expect(pathname + search).toBe(expected);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("tells a user following an old rooms link where rooms are now", async () => {
    const { context, page } = await open({ __meta: META, onboarding: FIRST_RUN_DONE });
    await page.goto(`${server.origin}/together`);
    await page.getByRole("status").getByText("Rooms are with your friends now.").waitFor();
    await context.close();
  });

  it("draws a modal over the screen it was opened from, and closing it goes back there", async () => {
    const { context, page } = await open({ __meta: META, onboarding: FIRST_RUN_DONE });
    // A link straight to a habit has no screen behind it: it draws over the home tab.
    await page.goto(`${server.origin}/habit/h-1`);
    await page.getByRole("dialog").getByRole("heading", { name: "Habit" }).waitFor();
    await expect(page.getByRole("navigation", { name: "Main sections" }).isVisible()).resolves.toBe(true);
    await page.getByRole("dialog").getByRole("button", { name: "Close" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(new URL(page.url()).pathname).toBe("/");

    // Opened from a screen, it draws over that screen, and Escape goes back to it.
    await page.goto(`${server.origin}/progress`);
    await page.getByRole("link", { name: /Keepsakes/ }).click();
    await page.getByRole("dialog").getByRole("heading", { name: "Keepsakes" }).waitFor();
    await expect(page.getByRole("heading", { level: 1, name: "Progress" }).isVisible()).resolves.toBe(true);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(new URL(page.url()).pathname).toBe("/progress");
    await context.close();
  });
});

describe("settings", () => {
  it("survive a reload, and the theme, name, tab bar and language follow them", async () => {
    const { context, page, problems } = await open({ __meta: META, onboarding: FIRST_RUN_DONE });
    await page.goto(`${server.origin}/you/settings`);
    await heading(page, "Settings").waitFor();

    await page.getByRole("radio", { name: "Midnight loft" }).click();
    await page.getByRole("textbox", { name: "Your name" }).fill("Sam the great one");
    await page.getByRole("switch", { name: "Classic tab bar" }).check();
    await page.getByRole("switch", { name: "Sounds" }).uncheck();
    await page.getByRole("button", { name: /^Language/ }).click();
    await page.getByRole("radio", { name: "Deutsch" }).click();

    await page.reload();
    await page.getByRole("switch").first().waitFor();
    // From here on the page speaks German, so it is found by what doesn't depend on language.
    const root = page.locator("html");
    await expect(root.getAttribute("data-theme")).resolves.toBe("midnight-loft");
    await expect(root.getAttribute("lang")).resolves.toBe("de");
    // The name is kept to its twelve characters.
    await expect(page.getByRole("textbox").inputValue()).resolves.toBe("Sam the grea");
    await expect(page.locator("#setting-classic-tab-bar").isChecked()).resolves.toBe(true);
    await expect(page.locator("#setting-sounds").isChecked()).resolves.toBe(false);
    expect(JSON.parse((await stored(page, "whiskly\\settings")) ?? "{}")).toMatchObject({
      appearance: "dark",
      language: "de",
      ownerName: "Sam the grea",
      classicTabBar: true,
      sounds: false,
    });
    // The theme is also kept for what paints outside the page.
    expect(await stored(page, "whiskly\\theme.id")).toBe(JSON.stringify("midnight-loft"));

    await page.goto(`${server.origin}/`);
    await expect(page.getByRole("navigation").getAttribute("data-style")).resolves.toBe("classic");
    await expect(page.getByRole("heading", { level: 1 }).textContent()).resolves.toContain("Sam the grea");
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("storage that can't be opened", () => {
  it("runs on a memory store and says on every screen that nothing will be kept", async () => {
    // The seeding script needs the real storage, so this page gets none of it.
    const blocked = `Object.defineProperty(window, "localStorage", {
      get() { throw new DOMException("The operation is insecure.", "SecurityError"); } });`;
    const { context, page, problems } = await open({}, {}, blocked);
    await page.goto(`${server.origin}/`);
    await heading(page, "Whiskly on your computer").waitFor();
    await page.getByRole("button", { name: /Continue/ }).click();
    await page.getByRole("navigation").waitFor();
    const banner = page.getByRole("alert").filter({ hasText: "Nothing you do will be kept." });
    await banner.waitFor();
    await page.getByRole("link", { name: /Focus/ }).click();
    await banner.waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("a corrupt document", () => {
  it.each([
    ["settings", "{not json", "/", "navigation", "Main sections"],
    // A record that can't be read counts as a first run.
    ["onboarding", JSON.stringify({ completed: "yes" }), "/welcome", "heading", "Whiskly on your computer"],
  ] as const)("%s holding %j is parked under its corrupt: key, and the app still starts", async (key, text, path, role, name) => {
    const entries: Entries = { __meta: META, onboarding: FIRST_RUN_DONE, "habits.list": "[]", [key]: text };
    const { context, page, problems } = await open(entries);
    await page.goto(`${server.origin}/`);
    await page.getByRole(role, { name, exact: true }).waitFor();
    expect(new URL(page.url()).pathname).toBe(path);
    expect(await stored(page, `whiskly\\corrupt:${key}`)).toBe(text);
    expect(await stored(page, `whiskly\\${key}`)).toBeNull();
    // The rest of the store is untouched.
    expect(await stored(page, "whiskly\\habits.list")).toBe("[]");
    expect(problems).toEqual([]);
    await context.close();
  });
});

const inShellBuild = `window.__WHISKLY_DESKTOP_BUILD__ = ${DESKTOP_BUILD};`;

describe("remote settings", () => {
  it("keep the last good copy and hold back a build that is too old, even when the server is down", async () => {
    remoteReply = { status: 200, body: JSON.stringify({ min_desktop_build: DESKTOP_BUILD + 1, desktop_download_url: ` ${server.origin}${DOWNLOAD_PATH} ` }) };
    const { context, page, problems } = await open({ __meta: META, onboarding: FIRST_RUN_DONE }, {}, inShellBuild);
    await page.goto(`${server.origin}/`);
    // Nothing was stored yet: it is the fresh reply that brings the notice, and the good reply
    // is kept, cleaned.
    await updateNotice(page).waitFor();
    await expect(page.getByRole("navigation").count()).resolves.toBe(0);
    expect(JSON.parse((await stored(page, "whiskly.boot\\remote.settings")) ?? "{}")).toEqual({
      min_desktop_build: DESKTOP_BUILD + 1,
      desktop_download_url: `${server.origin}${DOWNLOAD_PATH}`,
    });

    remoteReply = { status: 503, body: "" };
    await page.reload();
    await updateNotice(page).waitFor();
    await expect(page.getByText("This version of Whiskly is too old. Update it to keep going.").isVisible()).resolves.toBe(true);

    // Outside the shell the button opens the download link itself.
    const [download] = await Promise.all([context.waitForEvent("page"), page.getByRole("button", { name: "Update" }).click()]);
    await download.waitForURL(`${server.origin}${DOWNLOAD_PATH}`);
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each([
    ["the running build is the lowest supported one", { min_desktop_build: DESKTOP_BUILD }, inShellBuild, "stored"],
    ["the build is unknown (a plain browser)", { min_desktop_build: DESKTOP_BUILD + 1 }, undefined, "stored"],
    ["the reply is not a settings object", [DESKTOP_BUILD + 1], inShellBuild, "refused"],
  ] as const)("let the screens mount when %s", async (_, reply, script, outcome) => {
    remoteReply = { status: 200, body: JSON.stringify(reply) };
    const { context, page } = await open({ __meta: META, onboarding: FIRST_RUN_DONE }, {}, script);
    const refused =
      outcome === "refused" ? page.waitForEvent("console", (message) => message.text().startsWith("[remote-settings] fetch failed")) : null;
    await page.goto(`${server.origin}/`);
    // Wait until the page has dealt with the reply, then make sure it let the screens be.
    if (outcome === "stored") await page.waitForFunction(() => localStorage.getItem("whiskly.boot\\remote.settings") !== null);
    else await refused;
    await page.getByRole("navigation", { name: "Main sections" }).waitFor();
    await expect(updateNotice(page).count()).resolves.toBe(0);
    await context.close();
  });
});

// A stand-in for the shell's page bridge, recording every command in the order it arrives.
const fakeShell = (checkAnswer: string) => `
  window.__WHISKLY_DESKTOP_BUILD__ = ${DESKTOP_BUILD};
  window.__shellCalls = [];
  Object.defineProperty(window, "__WHISKLY_BRIDGE__", {
    value: Object.freeze({
      invoke: async (command, args) => {
        window.__shellCalls.push(args === undefined ? [command] : [command, args]);
        if (command === "secure_items_load") return {};
        return command === "ota_check" ? ${JSON.stringify(checkAnswer)} : null;
      },
      listen: async () => async () => {},
    }),
  });
`;

function shellCalls(page: Page): Promise<unknown[][]> {
  return page.evaluate(() => (window as unknown as { __shellCalls: unknown[][] }).__shellCalls);
}

describe("start-up in the shell", () => {
  it("hands the language over, confirms the boot before checking for a bundle, then mounts the screens", async () => {
    remoteReply = { status: 200, body: "{}" };
    const settings = JSON.stringify({ language: "fr" });
    const { context, page, problems } = await open({ __meta: META, onboarding: FIRST_RUN_DONE, settings }, {}, fakeShell("no-update"));
    await page.goto(`${server.origin}/`);
    await page.getByRole("navigation").waitFor();
    // With the screens, the menu bar item gets its first picture, in that language too, and the
    // chat client's activity is cleared: this build names no chat application.
    const menuBar = { prefix: "", countdownTo: null, suffix: "", items: [{ id: "open:menu-bar-settings", label: TABLES.fr["menuBar.menu.settings"], enabled: true }] };
    await expect
      .poll(() => shellCalls(page), { timeout: 10_000 })
      .toEqual([
        // Which bundle runs is asked as the page loads, for the reports to our own servers.
        ["ota_running"],
        ["app_language_set", { language: "fr" }],
        ["secure_items_load"],
        ["ota_boot_ok"],
        ["ota_check"],
        ["menu_bar_update", { state: menuBar }],
        ["discord_presence_set", { presence: null }],
        // No desktop widget is switched on.
        ["desktop_widgets_set", { kinds: [] }],
      ]);

    // Inside the shell its own screens stay, in the language the page chose.
    await page.goto(`${server.origin}/you/menu-bar`);
    await heading(page, TABLES.fr["menuBar.title"]).waitFor();
    expect(new URL(page.url()).pathname).toBe("/you/menu-bar");
    expect(problems).toEqual([]);
    await context.close();
  });

  it("asks for nothing but the running bundle, the language and the secure items when the stored settings already hold this build back", async () => {
    remoteReply = { status: 503, body: "" };
    const held = JSON.stringify({ min_desktop_build: DESKTOP_BUILD + 1 });
    const { context, page } = await open({ __meta: META, onboarding: FIRST_RUN_DONE }, {}, fakeShell("update"));
    await page.addInitScript((settings) => localStorage.setItem("whiskly.boot\\remote.settings", settings), held);
    await page.goto(`${server.origin}/`);
    await updateNotice(page).waitFor();
    expect(await shellCalls(page)).toEqual([["ota_running"], ["app_language_set", { language: "en" }], ["secure_items_load"]]);
    await context.close();
  });
});

const SCREENS = [
  ["home", "/", "navigation"],
  ["focus", "/focus", "navigation"],
  ["progress", "/progress", "navigation"],
  ["you", "/you", "heading"],
] as const;

const THEMES = [
  ["sage-morning", "light"],
  ["midnight-loft", "dark"],
] as const;

describe("screenshots", () => {
  beforeAll(async () => {
    remoteReply = { status: 200, body: "{}" };
    await mkdir(screenshotDirectory, { recursive: true });
  });

  it.each(THEMES.flatMap(([theme, appearance]) => (["regular", "compact"] as const).map((layout) => [theme, appearance, layout] as const)))(
    "of the tabs and the You hub in %s (appearance %s), %s layout",
    async (theme, appearance, layout) => {
      const settings = JSON.stringify({ appearance, ownerName: "Sam" });
      // Still pictures: no motion, and a fixed morning so the greeting is always the same.
      const { context, page, problems } = await open({ __meta: META, onboarding: FIRST_RUN_DONE, settings }, { viewport: LAYOUTS[layout], reducedMotion: "reduce" });
      await page.clock.setFixedTime(new Date("2026-03-11T09:30:00"));
      for (const [name, path, landmark] of SCREENS) {
        await page.goto(server.origin + path);
        await page.getByRole(landmark).first().waitFor();
        await page.evaluate(() => document.fonts.ready);
        await expect(page.locator("html").getAttribute("data-theme")).resolves.toBe(theme);
        await page.screenshot({ path: join(screenshotDirectory, `${name}-${theme}-${layout}.png`) });
      }
      expect(problems).toEqual([]);
      await context.close();
    },
  );
});

describe("the language list", () => {
  it("keeps the chosen language in its place and marks it", async () => {
    remoteReply = { status: 200, body: "{}" };
    const { context, page, problems } = await open({ __meta: META, onboarding: FIRST_RUN_DONE }, { viewport: LAYOUTS.regular, reducedMotion: "reduce" });
    await page.goto(`${server.origin}/you/settings`);
    await heading(page, "Settings").waitFor();
    await page.getByRole("button", { name: /^Language/ }).click();
    // Found by a row that is named the same in every language, as the list's own name changes
    // with each choice.
    const list = page.getByRole("radiogroup").filter({ has: page.getByRole("radio", { name: "English" }) });
    await list.waitFor();

    const rows = () =>
      list.getByRole("radio").evaluateAll((radios) =>
        // A language row is named in its own language, which marks its label; the first row's
        // name follows the page's language.
        radios.map((radio) => ({
          lang: radio.querySelector(".w-row__label")?.getAttribute("lang") ?? "system",
          top: Math.round(radio.getBoundingClientRect().top),
          checked: radio.getAttribute("aria-checked") === "true",
        })),
      );
    // Every language is listed, each named in itself, behind the choice to follow the system.
    await expect(rows()).resolves.toHaveLength(1 + Object.keys(TABLES).length);

    // Picked with the pointer, as a user would: the list must not move under it.
    for (const [name, lang] of [
      ["日本語", "ja"],
      ["한국어", "ko"],
      ["Deutsch", "de"],
      ["ไทย", "th"],
    ] as const) {
      const row = list.getByRole("radio", { name });
      await row.scrollIntoViewIfNeeded();
      const before = await rows();
      await row.click();
      await expect(row.getAttribute("aria-checked")).resolves.toBe("true");
      await expect(page.locator("html").getAttribute("lang")).resolves.toBe(lang);
      const after = await rows();
      expect(after.map(({ lang: listed, top }) => [listed, top])).toEqual(before.map(({ lang: listed, top }) => [listed, top]));
      expect(after.filter((entry) => entry.checked).map((entry) => entry.lang)).toEqual([lang]);
    }

    await mkdir(screenshotDirectory, { recursive: true });
    await page.screenshot({ path: join(screenshotDirectory, "language-list-after-choice.png") });
    expect(problems).toEqual([]);
    await context.close();
  });
});
