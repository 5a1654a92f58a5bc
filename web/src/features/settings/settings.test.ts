import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { readDocument } from "../../storage";
import { entriesOf, memoryStore } from "../../storage/testing";
import { DEFAULT_SETTINGS, settingsSchema, themeIdSchema, type Settings } from "./settings";

const CHOSEN: Settings = {
  sounds: false,
  haptics: false,
  leftHanded: true,
  pinIntention: false,
  ownerName: "Ada",
  classicTabBar: true,
  neatLines: false,
  language: "pt-BR",
  appearance: "dark",
};

function readSettings(text: string | undefined) {
  const store = memoryStore(text === undefined ? {} : { settings: text });
  return { settings: readDocument(store, "settings", settingsSchema, DEFAULT_SETTINGS), store };
}

let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the settings document", () => {
  it.each([
    ["a missing document", undefined],
    ["an empty record", "{}"],
  ])("takes every default for %s", (_, text) => {
    expect(readSettings(text).settings).toEqual({
      sounds: true,
      haptics: true,
      leftHanded: false,
      pinIntention: true,
      ownerName: "",
      classicTabBar: false,
      neatLines: true,
      language: "system",
      appearance: "system",
    });
  });

  it("keeps what the user chose, and fills in fields added since", () => {
    const older = { sounds: false, language: "ja" } as const;
    expect(readSettings(JSON.stringify(older)).settings).toEqual({ ...DEFAULT_SETTINGS, ...older });
    expect(readSettings(JSON.stringify(CHOSEN)).settings).toEqual(CHOSEN);
  });

  it.each<[string, Partial<Record<keyof Settings, unknown>>, Partial<Settings>]>([
    ["an unknown language", { language: "xx" }, { language: "system" }],
    ["a language that isn't text", { language: 7 }, { language: "system" }],
    ["an unknown appearance", { appearance: "sepia" }, { appearance: "system" }],
    ["an owner name over 12 characters", { ownerName: "Bartholomew J" }, { ownerName: "" }],
    ["an owner name that isn't text", { ownerName: null }, { ownerName: "" }],
  ])("resets only the field with %s", (_, stored, expected) => {
    const { settings, store } = readSettings(JSON.stringify({ ...CHOSEN, ...stored }));

    expect(settings).toEqual({ ...CHOSEN, ...expected });
    expect(store.keys()).toEqual(["settings"]);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each(["Bartholomew1", "🐱🐱🐱🐱🐱🐱🐱🐱🐱🐱🐱🐱"])("keeps the 12-character owner name %s", (ownerName) => {
    expect(readSettings(JSON.stringify({ ownerName })).settings.ownerName).toBe(ownerName);
  });

  it.each([
    ["text that isn't JSON", "{sounds: false"],
    ["a switch that isn't a boolean", JSON.stringify({ ...CHOSEN, sounds: "no" })],
  ])("parks %s under corrupt:settings and applies the defaults", (_, text) => {
    const { settings, store } = readSettings(text);

    expect(settings).toEqual(DEFAULT_SETTINGS);
    expect(entriesOf(store)).toEqual({ "corrupt:settings": text });
  });
});

describe("the theme id document", () => {
  it.each([
    ['"sage-morning"', "sage-morning", []],
    ['"midnight-loft"', "midnight-loft", []],
    ['"neon-night"', "sage-morning", ["corrupt:theme.id"]],
  ])("%s reads as %s", (text, expected, parked) => {
    const store = memoryStore({ "theme.id": text });

    expect(readDocument(store, "theme.id", themeIdSchema, "sage-morning")).toBe(expected);
    expect(store.keys().filter((key) => key.startsWith("corrupt:"))).toEqual(parked);
  });
});
