import { describe, expect, it } from "vitest";
import { LANGUAGES, type LanguageCode } from "../../i18n/languages";
import { ALL_HABIT_ICONS, type HabitIcon } from "./icons";
import { ICON_KEYWORDS, type IconKeywordData } from "./iconKeywords";
import {
  SUGGEST_CACHE_LIMIT,
  SUGGEST_ROW_SIZE,
  createIconSuggester,
  suggestIcons,
  suggestedIconRow,
} from "./iconSuggest";
import { RELATED_ICONS } from "./relatedIcons";

function topIcon(name: string, language: LanguageCode): HabitIcon | undefined {
  return suggestIcons(name, language)[0]?.icon;
}

describe("suggesting icons from the shipped keyword tables", () => {
  it("ranks water first for drink water", () => {
    expect(topIcon("drink water", "en")).toBe("water");
    expect(topIcon("Drink water", "en")).toBe("water");
  });

  // Written down before the tables were first run: what a person typing the name means.
  it.each<[LanguageCode, string, HabitIcon]>([
    ["en", "Read 10 pages", "book"],
    ["en", "No phone in bed", "no-phone"],
    ["en", "Walk the dog", "paw"],
    ["en", "Water the plants", "plant"],
    ["en", "Floss", "tooth"],
    ["en", "Take vitamins", "pill"],
    ["en", "Morning pages", "journal"],
    ["en", "Cold shower", "snowflake"],
    ["en", "Make the bed", "bed"],
    ["en", "Go to the gym", "dumbbell"],
    ["en", "Call mom", "call"],
    ["en", "Practice guitar", "music"],
    ["en", "Save money", "piggy"],
    ["en", "Quit smoking", "no-smoking"],
    ["en", "Meditate 10 minutes", "meditate"],
    ["en", "10k steps", "steps"],
    ["en", "Learn Spanish", "language"],
    ["en", "Write 500 words", "edit-pencil"],
    ["en", "Wake up early", "sunrise"],
    ["tr", "Su iç", "water"],
    ["tr", "Günde 2 litre su", "water"],
    ["tr", "Kitap oku", "book"],
    ["tr", "Yürüyüş yap", "walk"],
    ["tr", "Diş fırçala", "tooth"],
    ["tr", "Erken kalk", "sunrise"],
    ["tr", "Sigarayı bırak", "no-smoking"],
    ["tr", "İngilizce çalış", "language"],
    ["tr", "Yatağı topla", "bed"],
    ["tr", "KEDİYİ BESLE", "paw"],
    ["tr", "Bulaşık yıka", "dishes"],
    ["de", "Wasser trinken", "water"],
    ["de", "Zähne putzen", "tooth"],
    ["de", "Mit dem Hund Gassi gehen", "paw"],
    ["de", "Früh aufstehen", "sunrise"],
    ["de", "Joggen", "run"],
    ["de", "Geschirr spülen", "dishes"],
    ["de", "Vokabeln lernen", "language"],
    ["ja", "水を飲む", "water"],
    ["ja", "毎日読書", "book"],
    ["ja", "犬の散歩", "paw"],
    ["ja", "早起き", "sunrise"],
    ["ja", "筋トレ", "dumbbell"],
    ["ja", "歯磨き", "tooth"],
    ["ja", "英語の勉強", "language"],
    ["ja", "瞑想する", "meditate"],
    ["ko", "물 마시기", "water"],
    ["ko", "강아지 산책", "paw"],
    ["zh-Hant", "喝水", "water"],
    ["zh-Hant", "澆花", "plant"],
    ["th", "ดื่มน้ำ", "water"],
    ["th", "อาบน้ำเย็น", "snowflake"],
    ["vi", "Uống nước", "water"],
    ["vi", "Đi bộ", "walk"],
    ["fr", "Boire de l'eau", "water"],
    ["es", "Cepillarse los dientes", "tooth"],
    ["nl", "Hond uitlaten", "paw"],
    ["fi", "Juo vettä", "water"],
    ["pl", "Pić wodę", "water"],
  ])("%s %s → %s", (language, name, icon) => {
    expect(topIcon(name, language)).toBe(icon);
  });

  it.each<[string, HabitIcon]>([
    // One edit away from a keyword.
    ["Drink watr", "water"],
    ["Meditaton", "meditate"],
    ["Guitr", "music"],
    // Two neighbouring letters swapped count as one edit.
    ["Wtaer", "water"],
    ["Strecth", "stretch"],
    ["Jouranl", "journal"],
  ])("forgives the typo in %s", (name, icon) => {
    expect(topIcon(name, "en")).toBe(icon);
  });

  it("uses another language's words only when that language is the interface language", () => {
    expect(topIcon("Wasser trinken", "en")).toBeUndefined();
    expect(topIcon("水を飲む", "de")).toBeUndefined();
    // English and Turkish are understood in every language.
    expect(topIcon("Drink water", "ja")).toBe("water");
    expect(topIcon("Su iç", "fi")).toBe("water");
  });

  it("suggests nothing for a name of filler, digits and single letters", () => {
    expect(suggestIcons("", "en")).toEqual([]);
    expect(suggestIcons("every day for 10 minutes", "en")).toEqual([]);
    expect(suggestIcons("x 2 y", "tr")).toEqual([]);
  });

  // Each keyword, typed on its own as a name, must bring back its own icon: a keyword that a
  // stop word swallows, or one shared so widely that it falls under the threshold, is dead data.
  it("lets every keyword of every language suggest its own icon", () => {
    const dead: string[] = [];
    for (const language of LANGUAGES) {
      const table = ICON_KEYWORDS.tables[language];
      for (const [icon, entries] of Object.entries(table.keywords)) {
        for (const entry of entries ?? []) {
          const typed = entry.replace(/^=/, "").replace(/\^[\d.]+$/, "");
          const icons = suggestIcons(typed, language).map((suggestion) => suggestion.icon);
          if (!icons.includes(icon as HabitIcon)) dead.push(`${language} ${icon}: ${entry}`);
        }
      }
    }
    expect(dead).toEqual([]);
  });

  it("has English and Turkish words for every icon", () => {
    for (const language of ["en", "tr"] as const) {
      const thin = ALL_HABIT_ICONS.filter((icon) => (ICON_KEYWORDS.tables[language].keywords[icon]?.length ?? 0) < 3);
      expect(thin, language).toEqual([]);
    }
  });
});

// A small table whose scores can be worked out by hand.
const FIXTURE: IconKeywordData = {
  fillerWords: ["the", "a", "every", "minutes"],
  tables: {
    en: {
      stopWords: [],
      keywords: {
        // Listed before walk on purpose: ties follow the icon table, not the keyword data.
        leaf: ["outside", "nature"],
        walk: ["walk", "outside"],
        water: ["water", "drink water^2"],
        book: ["read", "pages", "chapter"],
        coffee: ["coffee", "=tea"],
        heart: ["kindness^0.5"],
        paw: ["walk dog"],
      },
    },
    tr: { stopWords: [], keywords: { water: ["su iç"] } },
    de: { stopWords: ["mit", "dem"], keywords: { paw: ["gassi hund"] } },
    ja: { stopWords: [], keywords: { water: ["水^0.8", "水を飲む"], swim: ["水泳"] } },
  },
};

describe("scoring a name", () => {
  const suggester = createIconSuggester(FIXTURE);

  it.each<[string, LanguageCode, [HabitIcon, number][]]>([
    ["water", "en", [["water", 1]]],
    // A keyword that begins the word: 0.6 + 4/7 × 0.3.
    ["walking", "en", [["walk", 0.6 + (4 / 7) * 0.3]]],
    // The word still being typed, as the start of a keyword: 0.5 + 3/5 × 0.4.
    ["wat", "en", [["water", 0.74]]],
    ["watr", "en", [["water", 0.5]]],
    ["wtaer", "en", [["water", 0.5]]],
    // Shared by two icons, so each gets 1/√2; the tie keeps the icon table's order.
    ["outside", "en", [["walk", Math.SQRT1_2], ["leaf", Math.SQRT1_2]]],
    // Three words of one icon: (1 + 0.7 + 0.49) × (1 + 0.25 × 2).
    ["read pages chapter", "en", [["book", 2.19 * 1.5]]],
    // The phrase sets both words to its weight 2 and adds 0.6 × 2 × 2.
    ["drink water", "en", [["water", 3.4 * 1.25 + 2.4]]],
    ["drink wa", "en", [["water", 3.4 * 1.25 + 2.4]]],
    ["walk the dog", "en", [["paw", 1.7 * 1.25 + 1.2], ["walk", 1]]],
    ["Gassi mit dem Hund", "de", [["paw", 1.7 * 1.25 + 1.2]]],
    ["SU İÇ", "en", [["water", 1.7 * 1.25 + 1.2]]],
    // An exact-only keyword doesn't start longer words.
    ["tea", "en", [["coffee", 1]]],
    ["teach", "en", []],
    // Weight 0.5: a partial match of the last word stays, a typo elsewhere (0.25) falls under 0.3.
    ["kindnes", "en", [["heart", (0.5 + (7 / 8) * 0.4) * 0.5]]],
    ["kindnes water", "en", [["water", 1]]],
    // Script keywords match inside the name; the shorter one yields to the longer of its icon.
    ["お水を飲む", "ja", [["water", 1]]],
    ["水泳", "ja", [["swim", 1], ["water", 0.8]]],
    ["水", "en", []],
  ])("%s (%s)", (name, language, expected) => {
    const scored = suggester.suggest(name, language);
    expect(scored.map((suggestion) => suggestion.icon)).toEqual(expected.map(([icon]) => icon));
    scored.forEach((suggestion, i) => expect(suggestion.score).toBeCloseTo(expected[i]![1], 9));
  });

  it(`empties the word cache when it reaches ${SUGGEST_CACHE_LIMIT} entries, and scores alike afterwards`, () => {
    const fresh = createIconSuggester(FIXTURE);
    const before = fresh.suggest("walking", "en");
    for (let i = 1; fresh.cacheSize < SUGGEST_CACHE_LIMIT; i++) fresh.suggest(`word${i}`, "en");
    expect(fresh.cacheSize).toBe(SUGGEST_CACHE_LIMIT);
    // Cached words don't grow it; a word in another language is a new entry.
    fresh.suggest("walking", "en");
    expect(fresh.cacheSize).toBe(SUGGEST_CACHE_LIMIT);
    fresh.suggest("walking", "de");
    expect(fresh.cacheSize).toBe(1);
    expect(fresh.suggest("walking", "en")).toEqual(before);
    expect(fresh.cacheSize).toBe(2);
  });
});

describe("the row of suggested icons", () => {
  it.each<[string, HabitIcon, HabitIcon[]]>([
    // Nothing suggested: the current icon, then the primary list.
    ["", "heart", ["heart", "water", "walk", "book", "stretch", "journal"]],
    ["", "water", ["water", "walk", "book", "stretch", "journal", "no-phone"]],
    // Floss suggests the tooth alone; its related icons come next, then the primary list.
    ["Floss", "heart", ["heart", "tooth", "pill", "shower", "sleep", "water"]],
    ["Floss", "pill", ["pill", "tooth", "shower", "sleep", "water", "walk"]],
    ["Floss", "tooth", ["tooth", "pill", "shower", "sleep", "water", "walk"]],
  ])("%s with %s", (name, current, row) => {
    expect(suggestedIconRow(name, current, "en")).toEqual(row);
  });

  it.each<[string, LanguageCode]>([
    ["Drink water", "en"],
    ["Walk the dog", "en"],
    ["犬の散歩", "ja"],
    ["Su iç", "tr"],
  ])("is a full row without repeats, starting with the current icon, for %s", (name, language) => {
    const row = suggestedIconRow(name, "sparkle", language);
    expect(row).toHaveLength(SUGGEST_ROW_SIZE);
    expect(new Set(row).size).toBe(SUGGEST_ROW_SIZE);
    expect(row[0]).toBe("sparkle");
    expect(row[1]).toBe(topIcon(name, language));
  });

  it("lists two to four related icons for every icon, never itself", () => {
    for (const icon of ALL_HABIT_ICONS) {
      const related = RELATED_ICONS[icon];
      expect(related.length, icon).toBeGreaterThanOrEqual(2);
      expect(related.length, icon).toBeLessThanOrEqual(4);
      expect(new Set(related).size, icon).toBe(related.length);
      expect(related, icon).not.toContain(icon);
    }
  });
});
