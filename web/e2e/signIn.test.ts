import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LAYOUTS } from "../src/design/tokens";
import { startService, type RunningService } from "./service";
import { launchChromium, serveDirectory, type StaticServer } from "./support";

// The whole sign-in with the real service: the browser edition the service serves plays the
// phone, starts as a guest and approves the code that a desktop-edition page shows; later it
// revokes the computer's session, which sends the computer back to its welcome screen with its
// local data gone.

const webDirectory = fileURLToPath(new URL("../", import.meta.url));

let work: string;
let service: RunningService;
let desktopApp: StaticServer;
let desktopOrigin: string;
let browser: Browser;

async function buildEdition(mode: "desktop" | "browser", outDir: string): Promise<void> {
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

beforeAll(async () => {
  work = await mkdtemp(join(tmpdir(), "whiskly-sign-in-"));
  const browserEdition = join(work, "browser");
  const desktopEdition = join(work, "desktop");
  await mkdir(browserEdition);
  // The editions need the service's address and secret, and the service reads its web folder on
  // each request, so it starts first and the browser edition is built into its folder after.
  service = await startService(browserEdition);
  await buildEdition("browser", browserEdition);
  await buildEdition("desktop", desktopEdition);
  desktopApp = await serveDirectory(desktopEdition, { fallback: "index.html" });
  // The desktop edition runs from "http://localhost:PORT" in the shell, the origin the service
  // admits for it.
  desktopOrigin = desktopApp.origin.replace("127.0.0.1", "localhost");
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await desktopApp?.close();
  await service?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

async function newPage(): Promise<{ context: BrowserContext; page: Page; problems: string[] }> {
  const context = await browser.newContext({ viewport: LAYOUTS.regular });
  const allowed = new Set([desktopOrigin, desktopApp.origin, service.origin]);
  await context.route((url) => !allowed.has(url.origin) && !url.protocol.startsWith("ws"), (route) => route.abort());
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  return { context, page, problems };
}

function stored(page: Page, key: string): Promise<unknown> {
  return page.evaluate((name) => {
    const text = localStorage.getItem(`whiskly\\${name}`);
    return text === null ? null : (JSON.parse(text) as unknown);
  }, key);
}

describe("signing a computer in with the phone, against the real service", () => {
  it("pairs, shows both the same account, and a revoked computer returns to the welcome screen wiped", async () => {
    const computer = await newPage();
    const phone = await newPage();
    // What the service tells the computer over its realtime channel.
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

    const phoneAccount = (await stored(phone.page, "account.cache")) as { account: { userId: string } };
    const computerAccount = (await stored(computer.page, "account.cache")) as { account: { userId: string } };
    expect(computerAccount.account.userId).toBe(phoneAccount.account.userId);

    // Something of the computer's own, which the wipe must remove.
    await computer.page.evaluate(() => localStorage.setItem("whiskly\\theme.id", JSON.stringify("midnight-loft")));

    // The phone sees both sessions and revokes the computer's.
    await phone.page.goto(`${service.origin}/you/account`);
    // Only the computer can be signed out from the list; the phone itself is this device.
    const revoke = phone.page.getByRole("button", { name: "Sign Computer out" });
    await revoke.waitFor();
    await expect(revoke.count()).resolves.toBe(1);
    await expect(phone.page.locator("[data-session-id]").count()).resolves.toBe(2);
    await revoke.click();
    await phone.page.getByRole("alertdialog").getByRole("button", { name: "Sign out" }).click();

    await computer.page.waitForURL((url) => url.pathname === "/welcome", { timeout: 30_000 });
    await computer.page.getByRole("img", { name: "Sign-in code for your phone" }).waitFor();
    expect(await stored(computer.page, "theme.id")).toBeNull();
    const notice = (await stored(computer.page, "account.signedOutNotice")) as { reason: string; wiped: boolean };
    expect(notice).toMatchObject({ reason: "revoked", wiped: true });
    // The computer heard it at once over its channel, not at its next request.
    expect(heard.some((frame) => frame.includes('"session_terminated"') && frame.includes('"revoked"'))).toBe(true);
    // The phone itself stays signed in.
    expect(((await stored(phone.page, "account.cache")) as { account: unknown }).account).not.toBeNull();

    expect(computer.problems).toEqual([]);
    expect(phone.problems).toEqual([]);
    await computer.context.close();
    await phone.context.close();
  });
});
