import { describe, expect, it } from "vitest";
import { fillCat, inflectName } from "./inflect";

describe("the cat's name in Turkish", () => {
  it.each<[string, string, string]>([
    ["Mochi", "gen", "Mochi'nin"],
    ["Mochi", "acc", "Mochi'yi"],
    ["Mochi", "dat", "Mochi'ye"],
    ["Mochi", "loc", "Mochi'de"],
    ["Mochi", "abl", "Mochi'den"],
    ["Mochi", "ins", "Mochi'yle"],
    ["Pamuk", "gen", "Pamuk'un"],
    ["Pamuk", "acc", "Pamuk'u"],
    ["Pamuk", "dat", "Pamuk'a"],
    ["Pamuk", "loc", "Pamuk'ta"],
    ["Pamuk", "abl", "Pamuk'tan"],
    ["Pamuk", "ins", "Pamuk'la"],
    ["Duman", "loc", "Duman'da"],
    ["Tekir", "gen", "Tekir'in"],
    ["Boncuk", "acc", "Boncuk'u"],
    ["Gümüş", "dat", "Gümüş'e"],
    ["Fındık", "gen", "Fındık'ın"],
    ["Lokum", "abl", "Lokum'dan"],
    ["Ilık", "loc", "Ilık'ta"],
  ])("%s in the %s case is %s", (name, form, inflected) => {
    expect(inflectName(name, form, "tr")).toBe(inflected);
  });
});

describe("the cat's name in Korean", () => {
  it.each<[string, string, string]>([
    ["모찌", "이/가", "모찌가"],
    ["보름", "이/가", "보름이"],
    ["모찌", "을/를", "모찌를"],
    ["보름", "을", "보름을"],
    ["보름", "를", "보름을"],
    ["모찌", "은/는", "모찌는"],
    ["보름", "과/와", "보름과"],
    ["하늘", "으로/로", "하늘로"],
    ["보름", "으로/로", "보름으로"],
    ["하늘", "이/가", "하늘이"],
    ["Mochi", "이/가", "Mochi가"],
    ["Tom", "은/는", "Tom은"],
    ["Nell", "으로/로", "Nell로"],
    ["Cat7", "이/가", "Cat7이"],
  ])("%s with %s is %s", (name, particle, inflected) => {
    expect(inflectName(name, particle, "ko")).toBe(inflected);
  });
});

describe("filling a text", () => {
  it.each<[string, string, Parameters<typeof fillCat>[2], string]>([
    ["{cat} found it", "Mochi", "en", "Mochi found it"],
    ["{cat:gen} Regal", "Felix", "de", "Felix’ Regal"],
    ["{cat:gen} Regal", "Mochi", "de", "Mochis Regal"],
    ["{cat:gen} rafı", "Pamuk", "tr", "Pamuk'un rafı"],
    ["{cat:이/가} 찾았어요", "보름", "ko", "보름이 찾았어요"],
    ["{cat:acc} and {cat}", "Mochi", "fr", "Mochi and Mochi"],
    ["no cat here {n}", "Mochi", "tr", "no cat here {n}"],
  ])("%s with %s in %s", (text, name, language, filled) => {
    expect(fillCat(text, name, language)).toBe(filled);
  });
});
