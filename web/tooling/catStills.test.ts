import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { CAT_STILLS_DIR, catStillFiles, writeCatStills } from "./catStills.ts";

function svgsUnder(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(".svg"))
    .map((entry) => join(entry.parentPath, entry.name).slice(dir.length).replace(/^\/+/, ""))
    .sort();
}

const scratch = mkdtempSync(join(tmpdir(), "whiskly-cat-stills-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

describe("the cat's stills", () => {
  it("the committed stills are the ones the drawing makes now (else run npm run cat:stills)", () => {
    const files = catStillFiles();
    expect(svgsUnder(CAT_STILLS_DIR)).toEqual([...files.keys()].sort());
    for (const [path, text] of files) expect(readFileSync(join(CAT_STILLS_DIR, path), "utf8"), path).toBe(text);
  });

  it("are 13 different pictures for each of the seven coats", () => {
    const files = catStillFiles();
    expect(files.size).toBe(7 * 13);
    expect(new Set(files.values()).size).toBe(files.size);
    for (const text of files.values()) expect(text).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="256" height="256" viewBox="0 0 256 256">\n(<path [^<>]*\/>\n)+<\/svg>\n$/);
  });

  it("writing them replaces what is there and removes pictures that no longer belong", () => {
    mkdirSync(join(scratch, "classical"), { recursive: true });
    writeFileSync(join(scratch, "classical", "sit.svg"), "old");
    writeFileSync(join(scratch, "classical", "dance.svg"), "gone");
    writeFileSync(join(scratch, "notes.txt"), "kept");
    writeCatStills(scratch);
    expect(svgsUnder(scratch)).toEqual([...catStillFiles().keys()].sort());
    expect(readFileSync(join(scratch, "classical", "sit.svg"), "utf8")).toBe(catStillFiles().get("classical/sit.svg"));
    expect(existsSync(join(scratch, "notes.txt"))).toBe(true);
  });
});
