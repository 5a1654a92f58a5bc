import { describe, expect, it } from "vitest";
import { appVersion, appVersionOf } from "./appVersion";

describe("appVersionOf", () => {
  it.each<[string, string | null]>([
    ["cmake_minimum_required(VERSION 3.25)\nproject(whiskly VERSION 1.0.2 LANGUAGES C CXX ASM)\n", "1.0.2"],
    ["project(whiskly VERSION 10.20.30)\n", "10.20.30"],
    ["project(whiskly_server VERSION 0.1.0 LANGUAGES CXX)\n", null],
    ["# project(whiskly VERSION 9.9.9)\nproject(whiskly)\n", null],
  ])("%j", (text, version) => {
    if (version === null) expect(() => appVersionOf(text)).toThrow();
    else expect(appVersionOf(text)).toBe(version);
  });

  it("reads the shell's own build file", () => {
    expect(appVersion(new URL("../../shell/CMakeLists.txt", import.meta.url))).toMatch(/^\d+\.\d+\.\d+$/);
  });
});
