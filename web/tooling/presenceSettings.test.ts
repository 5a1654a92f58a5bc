import { describe, expect, it } from "vitest";
import { DEFAULT_WEBSITE_URL, discordClientIdSetting, websiteUrlSetting } from "./presenceSettings";

describe("the presence build settings", () => {
  it.each([
    [undefined, ""],
    ["", ""],
    ["  ", ""],
    ["1234567890123456789", "1234567890123456789"],
    [" 42\n", "42"],
  ])("takes the identifier %j as %j", (value, expected) => {
    expect(discordClientIdSetting(value)).toBe(expected);
  });

  it.each(["12a4", "-12", "1e9", "12 34", "０１２", "0x1F"])("fails the build for the identifier %j", (value) => {
    expect(() => discordClientIdSetting(value)).toThrow(/WHISKLY_DISCORD_CLIENT_ID must be decimal digits/);
  });

  it.each([
    [undefined, DEFAULT_WEBSITE_URL],
    ["", DEFAULT_WEBSITE_URL],
    ["https://cat.example/hello", "https://cat.example/hello"],
  ])("takes the website %j as %j", (value, expected) => {
    expect(websiteUrlSetting(value)).toBe(expected);
  });

  it.each(["http://whiskly.app", "whiskly.app", "ftp://whiskly.app", "javascript:alert(1)", "https://"])("fails the build for the website %j", (value) => {
    expect(() => websiteUrlSetting(value)).toThrow(/WHISKLY_WEBSITE_URL must be an https address/);
  });
});
