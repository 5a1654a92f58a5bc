import { createReadStream } from "node:fs";
import { mkdtemp, rm, stat } from "node:fs/promises";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from "playwright-core";
import { build } from "vite";
import { LAYOUTS } from "../src/design/tokens";

// Shared by the browser tests: Debian's Chromium (we never download one) and a static server on
// loopback for a built bundle.

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    // Keeps the browser from reaching out on its own, so that every request a test sees comes
    // from the page, and the run stays on loopback.
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
}

const MEDIA_TYPES: Readonly<Record<string, string>> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export interface StaticServer {
  /** "http://127.0.0.1:PORT", without a trailing slash. */
  readonly origin: string;
  close(): Promise<void>;
}

export interface ServeOptions {
  /**
   * Answered for every path that names no file, as the shell's app server answers index.html, so
   * that the app's own router resolves deep routes. Without it such paths are 404.
   */
  readonly fallback?: string;
  /** Paths answered by the test itself instead of from the directory. */
  readonly handlers?: Readonly<Record<string, (request: IncomingMessage, response: ServerResponse) => void>>;
}

/** Serves the files under `directory` on 127.0.0.1 at a port the system picks. */
export async function serveDirectory(directory: string, options: ServeOptions = {}): Promise<StaticServer> {
  const root = resolve(directory);
  const server: Server = createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const handler = options.handlers?.[pathname];
    if (handler) return handler(request, response);
    const file = resolve(root, `.${pathname}`);
    const fail = (status: number) => response.writeHead(status).end();
    const send = (path: string) => {
      response.writeHead(200, { "content-type": MEDIA_TYPES[extname(path)] ?? "application/octet-stream" });
      createReadStream(path).pipe(response);
    };
    // The root itself is a directory, which only the fallback can answer.
    if (request.method !== "GET" || (file !== root && !file.startsWith(root + sep))) return fail(404);
    stat(file).then(
      (info) => (info.isFile() ? send(file) : options.fallback ? send(resolve(root, options.fallback)) : fail(404)),
      () => (options.fallback ? send(resolve(root, options.fallback)) : fail(404)),
    );
  });
  await new Promise<void>((ready, failed) => {
    server.once("error", failed);
    server.listen(0, "127.0.0.1", ready);
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((closed) => {
        server.close(() => closed());
        server.closeAllConnections();
      }),
  };
}

const webDirectory = fileURLToPath(new URL("../", import.meta.url));

export interface DesktopBundle {
  readonly server: StaticServer;
  /** Stops the server and removes the build. */
  close(): Promise<void>;
}

/**
 * Builds the desktop edition into a fresh temporary directory and serves it on loopback, deep
 * routes answered with index.html as the shell's app server does. `env` holds build-time
 * settings, present in the environment only while the build runs.
 */
export async function serveDesktopBundle(name: string, env: Readonly<Record<string, string>> = {}): Promise<DesktopBundle> {
  const outDir = await mkdtemp(join(tmpdir(), `whiskly-${name}-`));
  let server: StaticServer | undefined;
  const close = async () => {
    await server?.close();
    await rm(outDir, { recursive: true, force: true });
  };
  try {
    server = await serveDirectory(outDir, { fallback: "index.html" });
    // The shell embeds a production build; the test runner's NODE_ENV would give a development one.
    const nodeEnv = process.env.NODE_ENV;
    process.env.NODE_ENV = "production";
    Object.assign(process.env, env);
    try {
      await build({ configFile: join(webDirectory, "vite.config.ts"), mode: "desktop", root: webDirectory, logLevel: "warn", build: { outDir, emptyOutDir: true } });
    } finally {
      process.env.NODE_ENV = nodeEnv;
      for (const key of Object.keys(env)) delete process.env[key];
    }
  } catch (error) {
    await close();
    throw error;
  }
  return { server, close };
}

/** Wednesday 11 March 2026, mid-morning: an application day well clear of its 04:00 boundary. */
export const MORNING = new Date("2026-03-11T09:30:00");
export const MINUTE = 60_000;
/** The day of `MORNING`, as the store keys days. */
export const TODAY = "2026-03-11";

/** The day key `back` days before `TODAY`. */
export function dayBefore(back: number): string {
  const day = new Date(`${TODAY}T12:00:00`);
  day.setDate(day.getDate() - back);
  return `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, "0")}-${String(day.getDate()).padStart(2, "0")}`;
}

/** `count` day keys ending the day before `TODAY`. */
export function daysBefore(count: number): string[] {
  return Array.from({ length: count }, (_, index) => dayBefore(count - index));
}

/** Two daily habits of a profile past first run. */
export const WALK = { id: "h-walk", name: "Walk", icon: "walk", color: "habitBlue", schedule: { type: "daily" }, createdAt: "2026-01-01T09:00:00.000Z", archivedAt: null };
export const READ = { id: "h-read", name: "Read", icon: "book", color: "habitGreen", schedule: { type: "daily" }, createdAt: "2026-01-01T09:00:00.000Z", archivedAt: null };

/** The store's own entries for a profile that has already been through first run. */
export const META = JSON.stringify({ version: 11, updatedAt: "2026-03-01T09:00:00.000Z" });
export const FIRST_RUN_DONE = JSON.stringify({ completed: true, completedAt: "2026-03-01T09:00:00.000Z" });

// Stands in for the object the shell injects at document start: commands are recorded in
// `window.__shell.calls` and answered as a shell with nothing to update would; the events the
// page listens to are recorded in `window.__shell.listens`, and `window.__shell.choose(id)` feeds
// the "menu-bar-action" handlers the way the shell reports a chosen entry.
export const SHELL_BRIDGE = `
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

export interface ShellRecord {
  readonly calls: [string, unknown][];
  readonly listens: string[];
}

/** What the stand-in bridge has recorded so far. */
export function shellRecord(page: Page): Promise<ShellRecord> {
  return page.evaluate(() => (window as unknown as { __shell: ShellRecord }).__shell);
}

export interface OpenOptions {
  /** Store entries (keys without the "whiskly\" prefix) on top of a profile past first run. */
  readonly entries?: Readonly<Record<string, string>>;
  /** Over a regular window, light, with reduced motion. */
  readonly context?: BrowserContextOptions;
  /** Scripts run at document start after the store is seeded, e.g. `SHELL_BRIDGE`. */
  readonly initScripts?: readonly string[];
  /**
   * "paused": the page's clock stands at `MORNING` until the test moves it. "fixed": `Date` always
   * reads `MORNING` while timers run in real time.
   */
  readonly clock?: "paused" | "fixed";
}

export interface Opened {
  readonly context: BrowserContext;
  readonly page: Page;
  /** Uncaught errors of the page. */
  readonly problems: string[];
}

/**
 * A fresh profile on `origin` with its store seeded before the first load only, so that a reload
 * shows what the app itself kept. Requests to any other origin are refused.
 */
export async function openSeeded(browser: Browser, origin: string, options: OpenOptions = {}): Promise<Opened> {
  const context = await browser.newContext({ viewport: LAYOUTS.regular, colorScheme: "light", reducedMotion: "reduce", ...options.context });
  await context.route((url) => url.origin !== origin, (route) => route.abort());
  const seed = { __meta: META, onboarding: FIRST_RUN_DONE, ...options.entries };
  await context.addInitScript((values: Readonly<Record<string, string>>) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "yes");
    for (const [key, value] of Object.entries(values)) localStorage.setItem(`whiskly\\${key}`, value);
  }, seed);
  for (const script of options.initScripts ?? []) await context.addInitScript(script);
  const page = await context.newPage();
  if (options.clock === "fixed") {
    await page.clock.setFixedTime(MORNING);
  } else {
    // Installed a minute early: real time passes before pauseAt, which cannot go back.
    await page.clock.install({ time: MORNING.getTime() - MINUTE });
    await page.clock.pauseAt(MORNING);
  }
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  return { context, page, problems };
}

/** A store entry as the app kept it, parsed; null when there is none. */
export async function stored<T>(page: Page, key: string): Promise<T> {
  return JSON.parse((await page.evaluate((name) => localStorage.getItem(`whiskly\\${name}`), key)) ?? "null") as T;
}
