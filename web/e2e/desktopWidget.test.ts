import { readdir, readFile } from "node:fs/promises";
import { mkdir } from "node:fs/promises";
import type { ServerResponse } from "node:http";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NEUTRAL_PALETTES, widgetPalette } from "../src/design/theme";
import { launchChromium, serveDirectory, type StaticServer } from "./support";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { build } from "vite";

// The desktop widget page as the build writes it, in a real Chromium, served on loopback as the
// shell's app server would, with a stand-in for the shell's page bridge: the test decides what
// each payload call answers and records every call. The page's clock is Playwright's, so the
// 5-second poll runs when the test moves it.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/desktop-widget/", import.meta.url));
const webDirectory = fileURLToPath(new URL("../", import.meta.url));
const stills = fileURLToPath(new URL("../assets/cat/", import.meta.url));

let outDir: string;
let server: StaticServer;
let browser: Browser;
let fontUrl: string;

const sendFile = (path: string, type: string) => (_request: unknown, response: ServerResponse) => {
  readFile(path).then(
    (bytes) => response.writeHead(200, { "content-type": type }).end(bytes),
    () => response.writeHead(404).end(),
  );
};

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  outDir = await mkdtemp(join(tmpdir(), "whiskly-widget-"));
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({ configFile: join(webDirectory, "vite.config.ts"), mode: "desktop", root: webDirectory, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  const font = (await readdir(join(outDir, "assets"))).find((name) => /^nunito-latin-700-normal.*\.woff2$/.test(name));
  if (font === undefined) throw new Error("the build has no bold Nunito file");
  fontUrl = `/assets/${font}`;
  // The stills under addresses the test can name; the app's payload carries the bundle's own.
  const handlers: Record<string, ReturnType<typeof sendFile>> = {};
  for (const coat of ["classical", "orange", "black"])
    for (const still of ["sit", "sleep", "loaf"]) handlers[`/stills/${coat}/${still}.svg`] = sendFile(join(stills, coat, `${still}.svg`), "image/svg+xml");
  server = await serveDirectory(outDir, { handlers });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

// The stand-in bridge. `__widget.answer` is what the next payload call gets: a value, or
// { reject: text }; `__widget.hold` keeps calls unanswered until it is cleared.
const BRIDGE = `
  window.__widget = { calls: [], answer: null, hold: false, waiting: [] };
  Object.defineProperty(window, "__WHISKLY_BRIDGE__", {
    value: Object.freeze({
      label: "widget-today",
      invoke: (command, args) => {
        const widget = window.__widget;
        widget.calls.push([command, args ?? null]);
        if (command !== "desktop_widget_payload") return Promise.resolve(null);
        const answer = () => {
          const value = widget.answer;
          return value && value.reject ? Promise.reject(value.reject) : Promise.resolve(value);
        };
        if (!widget.hold) return answer();
        return new Promise((resolve) => widget.waiting.push(() => resolve(answer())));
      },
      listen: async () => async () => {},
    }),
  });
`;

interface Opened {
  readonly page: Page;
  readonly problems: string[];
}

async function open(kind: string, options: { readonly hold?: boolean; readonly answer?: unknown; readonly dark?: boolean } = {}): Promise<Opened> {
  const size = kind === "today" ? { width: 344, height: 170 } : { width: 170, height: 170 };
  const context = await browser.newContext({ viewport: size, colorScheme: options.dark ? "dark" : "light" });
  await context.route((url) => url.origin !== server.origin, (route) => route.abort());
  await context.addInitScript(BRIDGE);
  await context.addInitScript(({ hold, answer }) => {
    const widget = (window as unknown as { __widget: { hold: boolean; answer: unknown } }).__widget;
    widget.hold = hold;
    widget.answer = answer;
  }, { hold: options.hold ?? false, answer: options.answer ?? null });
  const page = await context.newPage();
  await page.clock.install({ time: new Date("2026-03-11T09:30:00").getTime() });
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(`${server.origin}/desktop-widget.html?kind=${kind}`);
  return { page, problems };
}

const setAnswer = (page: Page, answer: unknown) => page.evaluate((value) => ((window as unknown as { __widget: { answer: unknown } }).__widget.answer = value), answer);
const calls = (page: Page) => page.evaluate(() => (window as unknown as { __widget: { calls: [string, unknown][] } }).__widget.calls);
const cardText = (page: Page) => page.locator(".card").innerText();
/** The next poll, five seconds on. */
const nextPoll = (page: Page) => page.clock.runFor(5000);
const POLL = { timeout: 10_000 };

function payload(changes: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    state: "progress",
    themeId: "sage-morning",
    coat: "orange",
    pose: "sit",
    catName: "Miso",
    done: 1,
    total: 6,
    remaining: ["Read", "Walk", "Water", "Stretch", "Journal"].map((name, i) => ({ id: `h${i}`, name })),
    day: 0,
    headline: "1 of 6",
    caption: "done",
    label: "Whiskly. 1 of 6 done. Next: Read.",
    tapUrl: "whiskly://habits?highlight=h0",
    palette: widgetPalette("sage-morning"),
    poseUrl: "/stills/orange/sit.svg",
    fonts: { body: fontUrl },
    ...changes,
  };
}

const colour = (page: Page, variable: string) => page.evaluate((name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim().toLowerCase(), variable);

describe("the desktop widget page", () => {
  it("is one file with its script and style inline", async () => {
    const html = await readFile(join(outDir, "desktop-widget.html"), "utf8");
    expect(html).toContain("<title>Whiskly</title>");
    expect(html).not.toMatch(/<script[^>]+src=/);
    expect(html).not.toMatch(/<link[^>]+stylesheet/);
  });

  it("names the product before the first answer, then offers to open the app for none", async () => {
    const { page, problems } = await open("cat", { hold: true });
    await expect.poll(() => cardText(page), POLL).toBe("Whiskly");
    await page.evaluate(() => (window as unknown as { __widget: { hold: boolean; waiting: (() => void)[] } }).__widget.waiting.forEach((go) => go()));
    await expect.poll(() => cardText(page), POLL).toBe("Open Whiskly");
    expect(await page.locator(".card").getAttribute("aria-label")).toBe("Whiskly");
    expect(problems).toEqual([]);
  });

  it("lists two of five habits left on the medium card and none on the small one", async () => {
    for (const [kind, rows] of [["today", 2], ["cat", 0], ["other", 0]] as const) {
      const { page } = await open(kind, { answer: payload() });
      await expect.poll(() => page.locator(".headline").innerText(), POLL).toBe("1 of 6");
      expect(await page.locator(".next li").allInnerTexts()).toEqual(["Read", "Walk"].slice(0, rows));
      expect(await page.locator(".card").getAttribute("aria-label")).toBe("Whiskly. 1 of 6 done. Next: Read.");
      await page.context().close();
    }
  });

  it("shows markup in a headline as the characters it is", async () => {
    const { page, problems } = await open("today", { answer: payload({ headline: "<b>x</b> & <img src=x onerror=alert(1)>" }) });
    await expect.poll(() => page.locator(".headline").innerText(), POLL).toBe("<b>x</b> & <img src=x onerror=alert(1)>");
    expect(await page.locator(".headline b, .headline img").count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it("opens the card's link after 3 pixels of travel, and drags its own window from 4", async () => {
    const { page } = await open("today", { answer: payload() });
    await expect.poll(() => page.locator(".headline").innerText(), POLL).toBe("1 of 6");
    await page.mouse.move(100, 80);
    await page.mouse.down();
    await page.mouse.move(102, 81);
    await page.mouse.up();
    await page.mouse.move(100, 80);
    await page.mouse.down();
    await page.mouse.move(103, 81);
    await page.mouse.up();
    // Only the left button presses.
    await page.mouse.click(100, 80, { button: "right" });
    // A corner outside the rounded card is not the card.
    await page.mouse.click(1, 1);
    const asked = (await calls(page)).filter(([command]) => command !== "desktop_widget_payload");
    expect(asked).toEqual([
      ["desktop_widget_open", { link: "whiskly://habits?highlight=h0" }],
      ["plugin:window|start_dragging", { label: "widget-today" }],
      ["desktop_widget_open", { link: "whiskly://" }],
    ]);
  });

  it("keeps the colours a later palette leaves out or leaves empty, and its first font", async () => {
    const { page } = await open("cat", { answer: payload({ palette: widgetPalette("midnight-loft") }) });
    await expect.poll(() => colour(page, "--paper"), POLL).toBe("#1c1b24");
    await setAnswer(page, payload({ headline: "2 of 6", palette: { ...NEUTRAL_PALETTES.light, ink: "" }, fonts: { body: "/assets/another.woff2" } }));
    await nextPoll(page);
    await expect.poll(() => page.locator(".headline").innerText(), POLL).toBe("2 of 6");
    expect([await colour(page, "--paper"), await colour(page, "--ink"), await colour(page, "--ink2"), await colour(page, "--muted"), await colour(page, "--accent")]).toEqual(["#f4ece0", "#f3ece0", "#574f45", "#a69d90", "#86b972"]);
    const faces = await page.evaluate(() => [...document.fonts].filter((face) => face.family.replace(/"/g, "") === "Nunito").map((face) => face.weight));
    expect(faces).toEqual(["100 900"]);
  });

  it("goes on polling after the shell turned a call down", async () => {
    const { page } = await open("cat", { answer: { reject: "poisoned lock: another task failed inside" } });
    await expect.poll(async () => (await calls(page)).length, POLL).toBe(1);
    await setAnswer(page, payload({ state: "kept", headline: "Kept", caption: "5-day streak", day: 5 }));
    await nextPoll(page);
    await expect.poll(() => page.locator(".headline").innerText(), POLL).toBe("Kept");
    await nextPoll(page);
    expect((await calls(page)).length).toBe(3);
  });

  it("draws every state of both cards in the theme, dark and neutral palettes", async () => {
    const states: Record<string, Record<string, unknown>> = {
      progress: {},
      kept: { state: "kept", pose: "sleep", poseUrl: "/stills/orange/sleep.svg", headline: "Kept", caption: "12-day streak", day: 12 },
      rest: { state: "rest", pose: "sleep", poseUrl: "/stills/orange/sleep.svg", headline: "Rest day", caption: "Rest counts." },
      empty: { state: "empty", headline: "No habits yet", caption: "Tap to add one." },
      neutral: { state: "neutral", coat: "classical", pose: "box", poseUrl: "/stills/classical/loaf.svg", headline: "", caption: "Tap to meet your cat.", themeId: null },
    };
    const palettes = { theme: widgetPalette("sage-morning"), night: widgetPalette("midnight-loft"), light: NEUTRAL_PALETTES.light, dark: NEUTRAL_PALETTES.dark };
    for (const kind of ["cat", "today"]) {
      // One page per card: each picture is the next poll's answer.
      const { page, problems } = await open(kind);
      await page.locator(".neutral .line").waitFor();
      await page.screenshot({ path: join(screenshotDirectory, `${kind}-none.png`), omitBackground: true });
      let shown = 0;
      for (const [state, changes] of Object.entries(states))
        for (const [name, palette] of Object.entries(palettes)) {
          await setAnswer(page, payload({ ...changes, palette, label: `picture ${++shown}` }));
          await nextPoll(page);
          await expect.poll(() => page.locator(".card").getAttribute("aria-label"), POLL).toBe(`picture ${shown}`);
          await page.evaluate(() => document.fonts.ready);
          await page.waitForFunction(() => [...document.images].every((image) => image.complete && image.naturalWidth > 0));
          await page.screenshot({ path: join(screenshotDirectory, `${kind}-${state}-${name}.png`), omitBackground: true });
        }
      expect(problems).toEqual([]);
      await page.context().close();
    }
  });
});
