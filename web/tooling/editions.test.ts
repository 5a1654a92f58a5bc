import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BUILD_STAMP_FILE } from "./buildStamp.ts";
import { editionForMode, type EditionName } from "./editions.ts";

// Builds both editions with the real configuration into a scratch folder and checks what the
// shell and the service rely on in the output.

const configFile = fileURLToPath(new URL("../vite.config.ts", import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), "whiskly-editions-"));

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name));
}

async function buildEdition(name: EditionName): Promise<string> {
  const outDir = join(scratch, name);
  await build({ configFile, mode: name, logLevel: "silent", build: { outDir } });
  return outDir;
}

const outDirs: Partial<Record<EditionName, string>> = {};
let buildStarted = 0;
let buildEnded = 0;

beforeAll(async () => {
  buildStarted = Date.now();
  outDirs.desktop = await buildEdition("desktop");
  outDirs.browser = await buildEdition("browser");
  buildEnded = Date.now();
}, 120_000);

afterAll(() => rmSync(scratch, { recursive: true, force: true }));

describe("the two editions", () => {
  it("stamps only the desktop edition, with one key holding the build time", () => {
    const stamp = JSON.parse(readFileSync(join(outDirs.desktop!, BUILD_STAMP_FILE), "utf8")) as Record<string, unknown>;
    expect(Object.keys(stamp)).toEqual(["builtAt"]);
    const builtAt = Date.parse(String(stamp.builtAt));
    expect(builtAt).toBeGreaterThanOrEqual(buildStarted);
    expect(builtAt).toBeLessThanOrEqual(buildEnded);

    expect(existsSync(join(outDirs.browser!, BUILD_STAMP_FILE))).toBe(false);
  });

  it.each<EditionName>(["desktop", "browser"])("%s: the page works from any route and ships lean", (name) => {
    const outDir = outDirs[name]!;
    const files = filesUnder(outDir);
    const html = readFileSync(join(outDir, "index.html"), "utf8");

    // Unknown paths are answered with index.html, so its asset addresses must not be relative.
    const assetAddresses = [...html.matchAll(/(?:src|href)="([^"]+\.(?:js|css))"/g)].map((match) => match[1]);
    expect(assetAddresses.length).toBeGreaterThan(0);
    for (const address of assetAddresses) expect(address).toMatch(/^\/assets\//);

    // The theme's colours are in the page itself, so the first paint already has the paper colour.
    expect(html).toContain("--paper:");

    const scripts = files.filter((file) => file.endsWith(".js")).map((file) => readFileSync(file, "utf8"));
    for (const script of scripts) expect(script).not.toContain("__IS_DESKTOP__");

    expect(files.filter((file) => /\.(map|woff)$/.test(file))).toEqual([]);
    expect(files.some((file) => file.endsWith(".woff2"))).toBe(true);
  });
});

describe("editionForMode", () => {
  it("refuses a mode that names no edition rather than building the desktop one", () => {
    expect(() => editionForMode("browsr")).toThrow(/unknown build mode/);
    expect(() => editionForMode("production")).toThrow(/unknown build mode/);
  });
});
