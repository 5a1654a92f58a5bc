import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, resolve, sep } from "node:path";
import { chromium, type Browser } from "playwright-core";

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
