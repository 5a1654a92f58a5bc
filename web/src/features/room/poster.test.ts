import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppJotaiStore } from "../../app/store";
import { setNow } from "../../time";
import { catLineAtom } from "../cat/view/catLine";
import { freshStores, setClock } from "../habits/testing";
import { goldenRoomAtom, milestonesAtom } from "./documents";
import { cloudWalletAtom } from "./operations";
import { fitPosterLines, posterLinesShown, savePoster } from "./poster";
import { translatorFor } from "../../i18n";

describe("fitting the poster's lines", () => {
  it.each<[string, string[], Parameters<typeof fitPosterLines>[1], string[]]>([
    ["a paste spilling over fills the next line", ["keep going gently"], "en", ["KEEP GOING", "GENTLY"]],
    ["past the second line is dropped", ["one", "two", "three"], "en", ["ONE", "TWO"]],
    ["a long paste loses what the lines can't hold", ["abcdefghijklmnopqrstuvwxyz"], "en", ["ABCDEFGHIJ", "KLMNOPQRST"]],
    ["ß upper-cases to two letters, which count", ["straße gehen"], "de", ["STRASSE GE", "HEN"]],
    ["the Turkish i takes its dot", ["iyi gün"], "tr", ["İYİ GÜN", ""]],
    ["an i elsewhere doesn't", ["iyi gün"], "en", ["IYI GÜN", ""]],
    ["an emoji is one character and never split", ["🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛"], "en", ["🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛🐈‍⬛", "🐈‍⬛"]],
    ["an accent stays with its letter", ["cafe\u0301 au lait"], "fr", ["CAFE\u0301 AU LA", "IT"]],
    ["a typed line break starts the next line", ["rest\nread"], "en", ["REST", "READ"]],
  ])("%s", (_case, typed, language, lines) => {
    expect(fitPosterLines(typed, language)).toEqual(lines);
  });

  it("shows the language's own default lines until the user writes theirs", () => {
    expect(posterLinesShown(undefined, "en", translatorFor("en"))).toEqual(["FOCUS", "GROWTH"]);
    expect(posterLinesShown(["mine"], "en", translatorFor("en"))).toEqual(["MINE", ""]);
  });
});

describe("saving the poster", () => {
  let store: AppJotaiStore;
  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    store = freshStores();
    store.set(cloudWalletAtom, false);
    setClock("2025-03-03", 10);
  });
  afterEach(() => {
    setNow(null);
    vi.restoreAllMocks();
  });

  it("stores the lines, counts a text edit and has the cat read them back", () => {
    savePoster(["slow", "mornings"], "en", store);
    expect(store.get(goldenRoomAtom).poster).toEqual(["SLOW", "MORNINGS"]);
    expect([store.get(milestonesAtom).counters.textEdits, Object.keys(store.get(milestonesAtom).claimed)]).toEqual([1, ["first_text"]]);
    expect(store.get(catLineAtom)).toMatchObject({ key: "cat.line.poster", values: { text: "SLOW MORNINGS" } });
  });
});
