import { afterEach, describe, expect, it, vi } from "vitest";
import { CORRUPT_PREFIX, readDocument, storageKeys } from "../../../storage";
import { memoryStore } from "../../../storage/testing";
import { DEFAULT_MENU_BAR_PREFS, menuBarPrefsSchema, type MenuBarPrefs } from "./prefs";

function read(text: string | undefined) {
  const store = memoryStore(text === undefined ? {} : { [storageKeys.menuBar]: text });
  return { prefs: readDocument(store, storageKeys.menuBar, menuBarPrefsSchema, DEFAULT_MENU_BAR_PREFS), store };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the menu bar preferences", () => {
  it.each<[string, string | undefined, MenuBarPrefs]>([
    ["nothing stored: the timer and the microphone, not the people", undefined, { focusTimer: true, mic: true, people: false }],
    ["an empty record", "{}", { focusTimer: true, mic: true, people: false }],
    ["every switch turned", '{"focusTimer":false,"mic":false,"people":true}', { focusTimer: false, mic: false, people: true }],
    ["an unreadable switch falls back alone", '{"focusTimer":"yes","mic":false,"people":true}', { focusTimer: true, mic: false, people: true }],
    ["each unreadable one falls back to its own default", '{"focusTimer":0,"mic":null,"people":"on"}', { focusTimer: true, mic: true, people: false }],
    ["unknown fields are dropped", '{"people":true,"glyph":"🐾"}', { focusTimer: true, mic: true, people: true }],
  ])("%s", (_, text, expected) => {
    expect(read(text).prefs).toStrictEqual(expected);
  });

  it("parks a document that is no record and uses the defaults", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { prefs, store } = read("[true]");
    expect(prefs).toStrictEqual(DEFAULT_MENU_BAR_PREFS);
    expect(store.get(`${CORRUPT_PREFIX}${storageKeys.menuBar}`)).toBe("[true]");
  });
});
