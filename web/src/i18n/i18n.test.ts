import { createStore } from "jotai/vanilla";
import { afterEach, describe, expect, it, vi } from "vitest";
import { en } from "./en";
import {
  currentLocale,
  format,
  getLanguage,
  LANGUAGES,
  languageAtom,
  onLanguageChange,
  setLanguage,
  t,
  translator,
  type LanguageCode,
  type TextKey,
} from "./index";
import { TABLES } from "./tables";

describe("format", () => {
  it.each([
    ["Done {n} times", { n: 3 }, "Done 3 times"],
    ["{n}-{unit} streak", { n: 7, unit: "day" }, "7-day streak"],
    ["{cat} and {cat}", { cat: "Miso" }, "Miso and Miso"],
    ["{cat} gave me a paw stamp", {}, "{cat} gave me a paw stamp"],
    ["{min} min left", { min: 0 }, "0 min left"],
    // A value is inserted once and never read as a template itself.
    ["Hi {name}", { name: "{unit}", unit: "no" }, "Hi {unit}"],
    ["Hi {name}", { name: "$& $1" }, "Hi $& $1"],
  ])("%j with %j gives %j", (template, params, expected) => {
    expect(format(template, params)).toBe(expected);
  });
});

describe("translator", () => {
  it("falls back to English for a key the table lacks, and to the key when English lacks it too", () => {
    const partial = translator({ "ui.start.note": "die Katze döst" });
    expect(partial("ui.start.note")).toBe("die Katze döst");
    expect(partial("ui.app.name")).toBe(en["ui.app.name"]);
    expect(partial("ui.nowhere" as TextKey)).toBe("ui.nowhere");
  });
});

describe("the current language", () => {
  afterEach(() => {
    setLanguage("en");
    vi.unstubAllGlobals();
  });

  it("switches t, the page's lang attribute and the listeners, once per real change", () => {
    const documentElement = { lang: "en" };
    vi.stubGlobal("document", { documentElement });
    const heard: LanguageCode[] = [];
    const stop = onLanguageChange((code) => heard.push(code));

    setLanguage("de");
    setLanguage("de");
    expect(t("ui.start.note")).toBe(TABLES.de["ui.start.note"]);
    expect(documentElement.lang).toBe("de");
    expect(currentLocale()).toBe("de-DE");

    stop();
    setLanguage("fr");
    expect(heard).toEqual(["de"]);
  });

  it("keeps languageAtom and setLanguage in step in both directions", () => {
    const store = createStore();
    const unsubscribe = store.sub(languageAtom, () => {});

    setLanguage("ja");
    expect(store.get(languageAtom)).toBe("ja");

    store.set(languageAtom, "zh-Hant");
    expect(getLanguage()).toBe("zh-Hant");
    expect(t("ui.start.sceneLabel")).toBe(TABLES["zh-Hant"]["ui.start.sceneLabel"]);
    unsubscribe();
  });

  it("starts a store made after a change from the language then current", () => {
    setLanguage("pl");
    expect(createStore().get(languageAtom)).toBe("pl");
  });
});

describe("the tables", () => {
  // A placeholder may ask for a grammatical form of its value ("{cat:acc}", "{cat:이/가}"): still
  // the same placeholder.
  const placeholders = (text: string) => [...text.matchAll(/\{(\w+)(?::[^}]+)?\}/g)].map((match) => match[1]).sort();

  it.each(LANGUAGES.filter((code) => code !== "en"))("%s has every English placeholder and no empty text", (code) => {
    for (const key of Object.keys(en) as TextKey[]) {
      const text = TABLES[code][key];
      expect(text.trim(), key).not.toBe("");
      expect(placeholders(text), key).toEqual(placeholders(en[key]));
    }
  });
});
