import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveDirectory, type StaticServer } from "./support";

// The desktop bridge in an ordinary browser: the desktop edition's build of it, loaded from a
// loopback server into Chromium, where the shell's object is absent. Every shell feature must
// quietly do nothing, and nothing may go looking for a shell over the network.

const webDirectory = fileURLToPath(new URL("../", import.meta.url));

let outDir: string;
let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), "whiskly-bridge-probe-"));
  // Built with the app's own configuration, so the probe gets the bridge exactly as the desktop
  // edition bundles it.
  await build({
    configFile: join(webDirectory, "vite.config.ts"),
    mode: "desktop",
    root: webDirectory,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(webDirectory, "e2e/probe/index.html") } },
  });
  server = await serveDirectory(outDir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

interface PageWatch {
  requests: string[];
  problems: string[];
}

async function openProbe(): Promise<{ page: Page; watch: PageWatch }> {
  const page = await browser.newPage();
  const watch: PageWatch = { requests: [], problems: [] };
  page.on("request", (request) => watch.requests.push(request.url()));
  page.on("console", (message) => {
    if (message.type() === "warning" || message.type() === "error") watch.problems.push(message.text());
  });
  page.on("pageerror", (error) => watch.problems.push(error.message));
  // Only the probe's own server may be reached.
  await page.route((url) => url.origin !== server.origin, (route) => route.abort());
  await page.goto(`${server.origin}/e2e/probe/index.html`);
  await page.waitForFunction(() => window.desktopBridge !== undefined);
  return { page, watch };
}

describe("the desktop bridge outside the shell", () => {
  it("makes no shell call, answers for the shell, and fails the requests that need one", async () => {
    const { page, watch } = await openProbe();
    const requestsAtLoad = [...watch.requests];

    const outcome = await page.evaluate(async () => {
      const bridge = window.desktopBridge!;
      const shellCalls: string[] = [];
      // The page was judged to be outside the shell when it loaded; an object showing up only
      // now must not be called.
      Object.defineProperty(window, "__WHISKLY_BRIDGE__", {
        value: {
          invoke: async (command: string) => void shellCalls.push(command),
          listen: async (event: string) => {
            shellCalls.push(event);
            return async () => {};
          },
        },
      });
      Reflect.set(window, "probeNotReloaded", true);
      const failure = (request: Promise<unknown>) =>
        request.then(
          () => "resolved",
          (error: unknown) => (error instanceof Error ? error.message : `not an Error: ${String(error)}`),
        );

      const progress: unknown[] = [];
      return {
        inShell: bridge.IN_SHELL,
        otaCheck: await bridge.otaCheck(),
        otaRunning: await bridge.otaRunning(),
        nativeUpdateCheck: await bridge.nativeUpdateCheck(),
        pushed: [
          bridge.updateMenuBar({ prefix: "", countdownTo: 1_773_222_600_000, suffix: "", items: [] }),
          bridge.setDesktopWidgets(["cat"]),
          bridge.setDesktopWidgetPayload({ streak: 3 }),
          bridge.setDiscordPresence(null),
          bridge.setDesktopLanguage("en"),
          bridge.otaBootOk(),
          bridge.onMenuBarAction(() => {})(),
          bridge.onDesktopWidgetLink(() => {})(),
        ].map((returned) => returned === undefined),
        failures: {
          otaDownload: await failure(bridge.otaDownload()),
          otaApply: await failure(bridge.otaApply()),
          nativeUpdateDownload: await failure(bridge.nativeUpdateDownload((fraction) => progress.push(fraction))),
          nativeUpdateInstall: await failure(bridge.nativeUpdateInstall()),
          openExternal: await failure(bridge.openExternal("https://example.org/get")),
        },
        progress,
        shellCalls,
        // A reload would have dropped the marker set above.
        samePage: Reflect.get(window, "probeNotReloaded") === true,
      };
    });

    const notInShell = "not running in the desktop app";
    expect(outcome).toStrictEqual({
      inShell: false,
      otaCheck: "disabled",
      otaRunning: null,
      nativeUpdateCheck: null,
      pushed: Array(8).fill(true),
      failures: {
        otaDownload: notInShell,
        otaApply: notInShell,
        nativeUpdateDownload: notInShell,
        nativeUpdateInstall: notInShell,
        openExternal: notInShell,
      },
      progress: [],
      shellCalls: [],
      samePage: true,
    });
    expect(watch.requests).toStrictEqual(requestsAtLoad);
    expect(watch.requests.every((url) => url.startsWith(`${server.origin}/`))).toBe(true);
    expect(watch.problems).toStrictEqual([]);
    await page.close();
  });
});
