import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LANGUAGE_PICKER_ORDER,
  resolveLanguage,
  resolveSystemLanguage,
  systemPreferredLocales,
} from "./languages";

describe("resolveSystemLanguage", () => {
  it.each([
    // The first locale that maps wins; a Simplified Chinese one doesn't map and is passed over.
    [["zh-CN", "fr-FR"], "fr"],
    [["zh-HK"], "zh-Hant"],
    [["zh-TW"], "zh-Hant"],
    [["zh-MO"], "zh-Hant"],
    [["zh-Hant"], "zh-Hant"],
    [["zh-Hant-CN"], "zh-Hant"],
    [["zh-Hans-TW", "de"], "de"],
    [["zh", "ko-KR"], "ko"],
    [["zh-yue-HK"], "zh-Hant"],
    [["nn-NO"], "nb"],
    [["no"], "nb"],
    [["nb-NO"], "nb"],
    [["pt-PT"], "pt-BR"],
    [["pt"], "pt-BR"],
    [["es-ES"], "es"],
    [["es-MX"], "es"],
    [["en-US"], "en"],
    [["sv-FI", "fi"], "sv"],
    // Case, underscores and the POSIX suffixes some systems hand over.
    [["ZH_hk"], "zh-Hant"],
    [["pt_BR.UTF-8"], "pt-BR"],
    [["de_DE@euro"], "de"],
    [["JA-jp"], "ja"],
    [["th-TH-u-nu-thai"], "th"],
    [["es-419"], "es"],
    // Nothing usable: English.
    [[], "en"],
    [["", "*", "x-private", "C", "ru-RU", "zh-SG"], "en"],
  ] as const)("%j → %s", (preferred, expected) => {
    expect(resolveSystemLanguage(preferred)).toBe(expected);
  });
});

describe("resolveLanguage", () => {
  it("takes a chosen language as it is and resolves only the system setting", () => {
    expect(resolveLanguage("ja", ["fr-FR"])).toBe("ja");
    expect(resolveLanguage("system", ["fr-FR"])).toBe("fr");
  });
});

describe("LANGUAGE_PICKER_ORDER", () => {
  it("offers the system's language first, then each interface language once, English leading", () => {
    expect(LANGUAGE_PICKER_ORDER.join(" ")).toBe("system en tr de ja ko fr es pt-BR zh-Hant it pl nl sv nb da fi vi th");
  });
});

describe("systemPreferredLocales", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    [{ languages: ["de-AT", "en"], language: "de-AT" }, ["de-AT", "en"]],
    [{ languages: [], language: "fi-FI" }, ["fi-FI"]],
    [{ language: "fi-FI" }, ["fi-FI"]],
    [{ languages: ["", "nl"] }, ["nl"]],
    [{}, []],
  ])("navigator %j → %j", (nav, expected) => {
    vi.stubGlobal("navigator", nav);
    expect(systemPreferredLocales()).toEqual(expected);
  });

  it("is empty without a navigator", () => {
    vi.stubGlobal("navigator", undefined);
    expect(systemPreferredLocales()).toEqual([]);
  });
});
