import type { LanguageCode } from "../../../i18n/languages";
import type { HabitIcon } from "../icons";

export interface KeywordTable {
  readonly keywords: Readonly<Partial<Record<HabitIcon, readonly string[]>>>;
  /** Words of the language too common to say anything about a habit ("the", "every"). */
  readonly stopWords: readonly string[];
}

/** English and Turkish are understood in every language, so they name every icon. */
export interface BaseKeywordTable extends KeywordTable {
  readonly keywords: Readonly<Record<HabitIcon, readonly string[]>>;
}

export interface IconKeywordData {
  readonly tables: Readonly<Partial<Record<LanguageCode, KeywordTable>>>;
  /** English and Turkish filler dropped from names in every language. */
  readonly fillerWords: readonly string[];
}
