import { defineConfig } from "vitest/config";

// The browser tests build a bundle and drive a real Chromium, so they run apart from the unit
// tests (`npm test`), which stay fast. The test files themselves run in Node and reach the page
// through playwright-core.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    // Generous bounds for starting the browser and bundling on a slow CI machine; they only stop
    // a hung run and are not part of what the tests check.
    hookTimeout: 120_000,
    testTimeout: 60_000,
  },
});
