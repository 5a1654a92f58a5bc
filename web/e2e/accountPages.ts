import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { build } from "vite";
import { expect } from "vitest";
import { LAYOUTS } from "../src/design/tokens";
import { startService, type RunningService } from "./service";
import { launchChromium, serveDirectory, type StaticServer } from "./support";

// Both editions against the real service, for the browser tests that sign in: the browser
// edition the service serves plays the phone, and a desktop-edition page plays the computer that
// the phone pairs.

const webDirectory = fileURLToPath(new URL("../", import.meta.url));

export interface AccountPages {
  readonly service: RunningService;
  readonly browser: Browser;
  /** The desktop edition's origin, "http://localhost:PORT" as in the shell. */
  readonly desktopOrigin: string;
  newPage(): Promise<OpenedPage>;
  /** A computer signed in the way a user does it, and the guest phone that approved it. */
  pairComputer(): Promise<{ computer: OpenedPage; phone: OpenedPage; heard: string[] }>;
  close(): Promise<void>;
}

export interface OpenedPage {
  readonly context: BrowserContext;
  readonly page: Page;
  readonly problems: string[];
}

async function buildEdition(service: RunningService, mode: "desktop" | "browser", outDir: string): Promise<void> {
  const nodeEnv = process.env.NODE_ENV;
  const settings: Record<string, string> = {
    WHISKLY_SYNC_URL: service.origin,
    WHISKLY_SYNC_SIGNING_SECRET: service.signingSecret,
    WHISKLY_SYNC_SIGNING_LABEL: service.signingLabel,
    WHISKLY_PAIRING_LINK: `${service.origin}/you/pair`,
  };
  Object.assign(process.env, settings, { NODE_ENV: "production" });
  try {
    await build({ configFile: join(webDirectory, "vite.config.ts"), mode, root: webDirectory, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    for (const name of Object.keys(settings)) delete process.env[name];
    process.env.NODE_ENV = nodeEnv;
  }
}

export async function startAccountPages(name: string): Promise<AccountPages> {
  const work = await mkdtemp(join(tmpdir(), `whiskly-${name}-`));
  const browserEdition = join(work, "browser");
  const desktopEdition = join(work, "desktop");
  await mkdir(browserEdition);
  // The editions need the service's address and secret, and the service reads its web folder on
  // each request, so it starts first and the browser edition is built into its folder after.
  const service = await startService(browserEdition);
  let desktopApp: StaticServer | undefined;
  let browser: Browser | undefined;
  const close = async () => {
    await browser?.close();
    await desktopApp?.close();
    await service.stop();
    await rm(work, { recursive: true, force: true });
  };
  try {
    await buildEdition(service, "browser", browserEdition);
    await buildEdition(service, "desktop", desktopEdition);
    desktopApp = await serveDirectory(desktopEdition, { fallback: "index.html" });
    browser = await launchChromium();
  } catch (error) {
    await close();
    throw error;
  }
  // The desktop edition runs from "http://localhost:PORT" in the shell, the origin the service
  // admits for it.
  const desktopOrigin = desktopApp.origin.replace("127.0.0.1", "localhost");
  const allowed = new Set([desktopOrigin, desktopApp.origin, service.origin]);
  const opened = browser;

  const newPage = async (): Promise<OpenedPage> => {
    const context = await opened.newContext({ viewport: LAYOUTS.regular });
    await context.route((url) => !allowed.has(url.origin) && !url.protocol.startsWith("ws"), (route) => route.abort());
    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));
    return { context, page, problems };
  };

  const pairComputer = async () => {
    const computer = await newPage();
    const phone = await newPage();
    const heard: string[] = [];
    computer.page.on("websocket", (socket) => socket.on("framereceived", (frame) => heard.push(String(frame.payload))));

    // The computer asks for a pairing code as soon as its welcome screen is up.
    const started = computer.page.waitForResponse((response) => response.url().endsWith("/v1/auth/pair/start") && response.request().method() === "POST");
    await computer.page.goto(`${desktopOrigin}/`);
    const pairing = (await (await started).json()) as { code: string };
    expect(pairing.code).toMatch(/^[A-Za-z0-9_-]{43}$/);
    await computer.page.getByRole("img", { name: "Sign-in code for your phone" }).waitFor();

    // The phone starts as a guest.
    await phone.page.goto(`${service.origin}/`);
    await phone.page.getByRole("button", { name: "Start as a guest" }).click();
    await phone.page.getByRole("navigation", { name: "Main sections" }).waitFor();

    // The QR code's link opens the phone's pairing screen with the code filled in.
    await phone.page.goto(`${service.origin}/you/pair#${pairing.code}`);
    await phone.page.getByText("Only continue if this code is on your own computer, right in front of you. Whoever uses that computer can use your account.").waitFor();
    await phone.page.getByText("Computer", { exact: false }).first().waitFor();
    await phone.page.getByRole("button", { name: "Approve" }).click();
    await phone.page.getByText("Approved: your computer is signing in.").waitFor();

    await computer.page.getByText("Signed in. Welcome to Whiskly on your computer.").waitFor();
    await computer.page.getByRole("navigation", { name: "Main sections" }).waitFor();
    return { computer, phone, heard };
  };

  return { service, browser: opened, desktopOrigin, newPage, pairComputer, close };
}

/** A store entry of the page, parsed; null when there is none. */
export function storedOn(page: Page, key: string): Promise<unknown> {
  return page.evaluate((name) => {
    const text = localStorage.getItem(`whiskly\\${name}`);
    return text === null ? null : (JSON.parse(text) as unknown);
  }, key);
}

/** Adds a habit from one of the new-habit sheet's templates. */
export async function addHabit(page: Page, template: string): Promise<void> {
  await page.getByRole("link", { name: "Add a habit" }).click();
  const sheet = page.getByRole("dialog");
  await sheet.getByRole("heading", { name: "New habit" }).waitFor();
  await sheet.getByRole("listitem").filter({ hasText: template }).click();
  await sheet.getByRole("button", { name: "Add habit" }).click();
  await sheet.waitFor({ state: "detached" });
}

/**
 * Puts away the keepsake reveal that stands (or is about to stand) over the screen: the one
 * named `name`, or whichever shows. The reveal has tests of its own.
 */
export async function putAwayReveal(page: Page, name?: string): Promise<void> {
  const reveal = name === undefined ? page.locator(".keepsake-reveal") : page.getByRole("dialog", { name });
  await reveal.waitFor();
  await reveal.getByRole("button", { name: /^(Later|Continue)$/ }).click();
  await reveal.waitFor({ state: "detached" });
}

/** The page at rest: its transitions over, so a picture shows what the user is left with. */
export function settled(page: Page): Promise<unknown> {
  return page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => {}))));
}
