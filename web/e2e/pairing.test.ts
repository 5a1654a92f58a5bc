import { mkdtemp, rm } from "node:fs/promises";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LAYOUTS } from "../src/design/tokens";
import { launchChromium, serveDirectory, type StaticServer } from "./support";

// The desktop edition built against a sync server, signing in by pairing with the phone. A small
// stand-in for the sync server's pairing calls runs on loopback beside the app; the test plays
// the phone by choosing what the next poll answers.

const webDirectory = fileURLToPath(new URL("../", import.meta.url));

const PAIR_ID = "pair-1";
const POLL_SECRET = "poll-secret-1";
const CODE = "Kq7_x-3ZbN8wPd2LmR5tYv9HcJ4sFg6AeU1oIiWnB0k";
const PAIRING_LINK = "https://whiskly.example/pair";
const ACCOUNT = { userId: "u-1", kind: "user", providers: ["apple"], username: "sam", displayName: "Sam", createdAt: "2026-01-02T08:00:00.000Z", deletion: null };

type PollStatus = "pending" | "scanned" | "approved";

interface SyncServer {
  readonly origin: string;
  /** What the next polls answer; the phone's side of the pairing. */
  status: PollStatus;
  /** The bodies of the pairing requests, by path. */
  readonly received: Record<string, unknown[]>;
  close(): Promise<void>;
}

async function readJson(request: IncomingMessage): Promise<unknown> {
  let text = "";
  for await (const chunk of request) text += String(chunk);
  return text === "" ? undefined : (JSON.parse(text) as unknown);
}

async function startSyncServer(): Promise<SyncServer> {
  const state: SyncServer = { origin: "", status: "pending", received: {}, close: async () => {} };
  const server: Server = createServer((request, response: ServerResponse) => {
    // The page is served from another port, so every answer must allow its origin, and the
    // browser asks first before a JSON POST.
    response.setHeader("access-control-allow-origin", request.headers.origin ?? "*");
    response.setHeader("access-control-allow-methods", "GET, POST, DELETE, OPTIONS");
    response.setHeader("access-control-allow-headers", "accept, content-type, authorization, x-signature");
    if (request.method === "OPTIONS") return void response.writeHead(204).end();
    const reply = (status: number, body: unknown) => response.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    void readJson(request).then((body) => {
      (state.received[path] ??= []).push(body);
      if (request.method === "POST" && path === "/v1/auth/pair/start") return reply(200, { pairId: PAIR_ID, pollSecret: POLL_SECRET, code: CODE, pollMs: 100 });
      if (request.method === "POST" && path === "/v1/auth/pair/poll") {
        const asked = body as { pairId?: unknown; pollSecret?: unknown } | undefined;
        if (asked?.pairId !== PAIR_ID || asked.pollSecret !== POLL_SECRET) return reply(404, { error: "NOT_FOUND" });
        return reply(200, state.status === "approved" ? { status: "approved", token: "session-token-1", account: ACCOUNT } : { status: state.status });
      }
      if (request.method === "GET" && path === "/v1/me") return reply(200, ACCOUNT);
      return reply(404, { error: "NOT_FOUND" });
    });
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;
  Object.assign(state, {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((closed) => {
        server.close(() => closed());
        server.closeAllConnections();
      }),
  });
  return state;
}

let outDir: string;
let app: StaticServer;
let sync: SyncServer;
let browser: Browser;

beforeAll(async () => {
  sync = await startSyncServer();
  outDir = await mkdtemp(join(tmpdir(), "whiskly-pairing-"));
  app = await serveDirectory(outDir, { fallback: "index.html" });
  // The sync server is a build setting, so this bundle is built pointing at the stand-in, as a
  // production build like the one the shell embeds.
  const nodeEnv = process.env.NODE_ENV;
  process.env.WHISKLY_SYNC_URL = sync.origin;
  process.env.WHISKLY_PAIRING_LINK = PAIRING_LINK;
  process.env.NODE_ENV = "production";
  try {
    await build({ configFile: join(webDirectory, "vite.config.ts"), mode: "desktop", root: webDirectory, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    delete process.env.WHISKLY_SYNC_URL;
    delete process.env.WHISKLY_PAIRING_LINK;
    process.env.NODE_ENV = nodeEnv;
  }
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await app?.close();
  await sync?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

describe("signing the computer in with the phone", () => {
  it("shows the pairing code, follows the phone, and opens the home tab once the phone approves", async () => {
    const context = await browser.newContext({ viewport: LAYOUTS.regular });
    // Only the two loopback servers may be reached.
    await context.route((url) => url.origin !== app.origin && url.origin !== sync.origin, (route) => route.abort());
    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));

    await page.goto(`${app.origin}/`);
    await page.getByRole("heading", { level: 1, name: "Whiskly on your computer" }).waitFor();
    expect(new URL(page.url()).pathname).toBe("/welcome");
    const code = page.getByRole("img", { name: "Sign-in code for your phone" });
    await code.waitFor();
    await expect(code.getAttribute("src")).resolves.toMatch(/^data:image\/svg\+xml/);
    await page.getByText("Open Whiskly on your phone and scan this code.").waitFor();
    // Pairing is the only way in here.
    await expect(page.getByRole("button", { name: "Continue" }).count()).resolves.toBe(0);
    await expect(page.getByText("Not available yet. This computer can't sign in.").count()).resolves.toBe(0);
    // The computer introduced itself when it asked for the code.
    expect(sync.received["/v1/auth/pair/start"]?.[0]).toMatchObject({ deviceId: expect.any(String), platform: expect.any(String) });

    sync.status = "scanned";
    await page.getByText("confirm on your phone", { exact: true }).waitFor();

    sync.status = "approved";
    await page.getByText("Signed in. Welcome to Whiskly on your computer.").waitFor();
    await page.getByRole("navigation", { name: "Main sections" }).waitFor();
    expect(new URL(page.url()).pathname).toBe("/");
    const onboarding = await page.evaluate(() => localStorage.getItem("whiskly\\onboarding"));
    expect(JSON.parse(onboarding ?? "{}")).toMatchObject({ completed: true, coachDone: true, firstHabitTracked: true, signInGate: false });
    expect(problems).toEqual([]);
    await context.close();
  });
});
