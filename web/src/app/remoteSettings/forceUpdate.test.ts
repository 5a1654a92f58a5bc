import { describe, expect, it } from "vitest";
import { forceUpdateUrl } from "./forceUpdate";

const FALLBACK = "https://whiskly.example/download";
const LINK = "https://get.example/whiskly";

describe("forceUpdateUrl", () => {
  it.each([
    ["a build below the lowest supported one, with a link", { min_desktop_build: 5, desktop_download_url: LINK }, 4, LINK],
    ["a build below the lowest supported one, without a link", { min_desktop_build: 5 }, 4, FALLBACK],
    ["the lowest supported build itself", { min_desktop_build: 4, desktop_download_url: LINK }, 4, null],
    ["a newer build", { min_desktop_build: 4 }, 6, null],
    ["no lowest build in the settings", { desktop_download_url: LINK }, 4, null],
    ["no settings at all", {}, 4, null],
    ["an unknown build (a browser)", { min_desktop_build: 5 }, 0, null],
    ["a fractional lowest build", { min_desktop_build: 4.5 }, 4, FALLBACK],
    ["only the phones' lowest builds", { min_ios_build: 99, min_android_build: 99 }, 4, null],
  ])("%s → %s", (_, settings, build, expected) => {
    expect(forceUpdateUrl(settings, build, FALLBACK)).toBe(expected);
  });
});
