import type { LanguageCode } from "../../../i18n/languages";
import { da } from "./da";
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fi } from "./fi";
import { FILLER_WORDS } from "./filler";
import { fr } from "./fr";
import { it } from "./it";
import { ja } from "./ja";
import { ko } from "./ko";
import { nb } from "./nb";
import { nl } from "./nl";
import { pl } from "./pl";
import { ptBR } from "./pt-BR";
import { sv } from "./sv";
import { th } from "./th";
import { tr } from "./tr";
import type { KeywordTable } from "./types";
import { vi } from "./vi";
import { zhHant } from "./zh-Hant";

export type { BaseKeywordTable, IconKeywordData, KeywordTable } from "./types";

// The words people type for each habit icon, one table per interface language.
//
// An entry is a word, a phrase of several words, or a word in a script written without spaces
// (Han, kana, Hangul, Thai), which is found anywhere in a name. "^w" at the end gives it the
// weight w instead of 1; "=" in front makes a word match only itself, never the start of a
// longer word or a near miss ("=call" must not suggest the phone for "calligraphy"). Words are
// written as people type them, with their accents: matching folds case and accents on both sides.

export const ICON_KEYWORDS = {
  tables: {
    en,
    tr,
    de,
    ja,
    ko,
    fr,
    es,
    "pt-BR": ptBR,
    "zh-Hant": zhHant,
    it,
    pl,
    nl,
    sv,
    nb,
    da,
    fi,
    vi,
    th,
  },
  fillerWords: FILLER_WORDS,
} as const satisfies {
  tables: Readonly<Record<LanguageCode, KeywordTable>>;
  fillerWords: readonly string[];
};
