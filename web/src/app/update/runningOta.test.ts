import { describe, expect, it } from "vitest";
import { aboutLine, clientBuild, OTA_ID_MAX_LENGTH, refreshRunningOta, runningOta } from "./runningOta";

describe("clientBuild", () => {
  it.each<[string, Parameters<typeof clientBuild>[0], ReturnType<typeof clientBuild>]>([
    ["the embedded bundle has neither OTA field", null, { build: "4" }],
    ["a numbered OTA bundle has both", { id: "b-17", number: 17 }, { build: "4", otaNumber: "17", otaId: "b-17" }],
    ["an OTA bundle without a number has its id only", { id: "b-x", number: null }, { build: "4", otaId: "b-x" }],
    ["a long id is cut", { id: "x".repeat(100), number: 0 }, { build: "4", otaNumber: "0", otaId: "x".repeat(OTA_ID_MAX_LENGTH) }],
  ])("%s", (_, running, expected) => {
    expect(clientBuild(running, 4)).toEqual(expected);
  });

  it("reports what the shell last answered", async () => {
    await refreshRunningOta(async () => ({ id: "b-18", number: 18 }));
    expect(runningOta()).toEqual({ id: "b-18", number: 18 });
    expect(clientBuild(undefined, 4)).toEqual({ build: "4", otaNumber: "18", otaId: "b-18" });
    await refreshRunningOta(async () => null);
    expect(clientBuild(undefined, 4)).toEqual({ build: "4" });
  });
});

describe("aboutLine", () => {
  it.each<[string, Parameters<typeof aboutLine>[1], boolean, string]>([
    ["an OTA bundle with a number", { id: "b-17", number: 17 }, true, "Whiskly 1.0.2 (4) · OTA #17"],
    ["an OTA bundle without a number", { id: "b-x", number: null }, true, "Whiskly 1.0.2 (4)"],
    ["the embedded bundle", null, true, "Whiskly 1.0.2 (4)"],
    ["a plain browser has no build", null, false, "Whiskly 1.0.2"],
  ])("%s", (_, running, inShell, line) => {
    expect(aboutLine("Whiskly", running, inShell, 4, "1.0.2")).toBe(line);
  });
});
