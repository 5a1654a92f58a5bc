import type { Plugin } from "vite";

// The shell reads "/ota-build.json" from the embedded bundle to learn when that bundle was
// built; an over-the-air bundle older than the embedded one is never activated. The file has
// exactly one key, and the time is UTC in ISO-8601 with milliseconds, because the shell compares
// these texts as they are.

export const BUILD_STAMP_FILE = "ota-build.json";

/** The text of the build stamp for a build made at `builtAt`. Throws for an invalid date. */
export function buildStampJson(builtAt: Date): string {
  // toISOString always writes UTC with three fractional digits, and throws a RangeError for an
  // invalid date, so a broken clock fails the build instead of writing an unreadable stamp.
  return JSON.stringify({ builtAt: builtAt.toISOString() });
}

/** Writes the build stamp into the build output. Only the desktop edition carries it. */
export function buildStampPlugin(now: () => Date = () => new Date()): Plugin {
  return {
    name: "whiskly-build-stamp",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: BUILD_STAMP_FILE, source: buildStampJson(now()) });
    },
  };
}
