import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// The real service for the browser tests: whiskly-server from the build, on a loopback port it
// picks itself, with a data folder and settings of its own that vanish afterwards.

const repositoryRoot = fileURLToPath(new URL("../../", import.meta.url));

export interface RunningService {
  /** "http://127.0.0.1:PORT" */
  readonly origin: string;
  readonly signingSecret: string;
  readonly signingLabel: string;
  /** Everything the service has logged so far. */
  log(): string;
  /** Stops the service, keeping its data, so that `restart` can bring it back. */
  halt(signal?: "SIGTERM" | "SIGKILL"): Promise<void>;
  /** Starts it again on the same port with the same data (after a halt, or stopping it first). */
  restart(): Promise<void>;
  stop(): Promise<void>;
}

function serverBinary(): string {
  const binary = process.env.WHISKLY_SERVER_BINARY ?? join(repositoryRoot, "build/bin/whiskly-server");
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the service first (make build), or set WHISKLY_SERVER_BINARY`);
  return binary;
}

interface Launched {
  readonly child: ChildProcess;
  readonly origin: string;
}

async function launch(binary: string, args: readonly string[], output: { printed: string }): Promise<Launched> {
  const child: ChildProcess = spawn(binary, args, { stdio: ["ignore", "pipe", "pipe"] });
  const from = output.printed.length;
  const collect = (chunk: Buffer) => (output.printed += chunk.toString("utf8"));
  child.stdout?.on("data", collect);
  child.stderr?.on("data", collect);
  const origin = await new Promise<string>((found, failed) => {
    const timer = setTimeout(() => failed(new Error(`whiskly-server did not start in 30 s:\n${output.printed}`)), 30_000);
    const look = () => {
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output.printed.slice(from));
      if (match) {
        clearTimeout(timer);
        found(match[1] ?? "");
      }
    };
    child.stdout?.on("data", look);
    child.stderr?.on("data", look);
    child.once("exit", (code) => {
      clearTimeout(timer);
      failed(new Error(`whiskly-server exited with ${code}:\n${output.printed}`));
    });
  });
  return { child, origin };
}

async function halted(child: ChildProcess, signal: "SIGTERM" | "SIGKILL"): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((done) => child.once("exit", done));
  child.kill(signal);
  await exited;
}

/** Starts the service serving `webRoot` at its root. */
export async function startService(webRoot: string): Promise<RunningService> {
  const binary = serverBinary();
  const home = await mkdtemp(join(tmpdir(), "whiskly-service-"));
  const config = join(home, "config.json");
  const made = spawnSync(binary, ["init-config", config], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`whiskly-server init-config failed: ${made.stderr}`);
  const settings = JSON.parse(await readFile(config, "utf8")) as { signingSecret: string; signingLabel: string };
  const output = { printed: "" };
  const args = (listen: string) => ["serve", "--listen", listen, "--data", join(home, "data"), "--config", config, "--web", webRoot];
  let running = await launch(binary, args("127.0.0.1:0"), output);
  const origin = running.origin;
  const listen = origin.replace(/^http:\/\//, "");
  return {
    origin,
    signingSecret: settings.signingSecret,
    signingLabel: settings.signingLabel,
    log: () => output.printed,
    halt: (signal = "SIGTERM") => halted(running.child, signal),
    restart: async () => {
      await halted(running.child, "SIGTERM");
      running = await launch(binary, args(listen), output);
    },
    stop: async () => {
      await halted(running.child, "SIGTERM");
      await rm(home, { recursive: true, force: true });
    },
  };
}
