import { atom } from "jotai/vanilla";
import { atomWithLazy } from "jotai/vanilla/utils";
import { en, type TextKey, type TextTable } from "./en";
import { LOCALES, type LanguageCode } from "./languages";
import { TABLES } from "./tables";

export type { TextKey, TextTable } from "./en";
export * from "./languages";
export { pluralCategory, pluralKey } from "./plural";

/** Values put into a text's "{name}" placeholders. */
export type TextParams = Readonly<Record<string, string | number>>;

const PLACEHOLDER = /\{(\w+)\}/g;

/**
 * Fills the placeholders of `template` in one pass, so a value that itself contains braces is
 * inserted as it is. A placeholder without a value stays visible as written, which shows up in
 * review instead of reading "undefined".
 */
export function format(template: string, params?: TextParams): string {
  if (!params) return template;
  return template.replace(PLACEHOLDER, (placeholder, name: string) => {
    const value = params[name];
    return value === undefined ? placeholder : String(value);
  });
}

export type Translate = (key: TextKey, params?: TextParams) => string;

/**
 * A lookup for one language. A table that reaches us incomplete at run time (a newer bundle's
 * key, a key built from data) falls back to English, and a key that English lacks as well is
 * shown as the key itself.
 */
export function translator(table: Partial<TextTable>): Translate {
  return (key, params) => format(table[key] ?? en[key] ?? key, params);
}

// One lookup per language, so a component that receives it sees a new function only when the
// language really changed.
const translators = new Map<LanguageCode, Translate>();

export function translatorFor(code: LanguageCode): Translate {
  let lookup = translators.get(code);
  if (!lookup) {
    lookup = translator(TABLES[code]);
    translators.set(code, lookup);
  }
  return lookup;
}

// The current language lives in this module rather than in a store, because texts are also
// needed where no store is at hand: the menu bar title, toasts raised by engines, logs shown to
// the user. `languageAtom` and `useT` follow it.
let currentLanguage: LanguageCode = "en";
let currentTranslate: Translate = translatorFor(currentLanguage);
const listeners = new Set<(code: LanguageCode) => void>();

export function getLanguage(): LanguageCode {
  return currentLanguage;
}

/** The locale for dates and numbers in the current language. */
export function currentLocale(): string {
  return LOCALES[currentLanguage];
}

/**
 * Switches the interface language: `t`, the page's `lang` attribute (which picks fonts, line
 * breaking and hyphenation, and what a screen reader speaks) and every listener follow.
 */
export function setLanguage(code: LanguageCode): void {
  if (code === currentLanguage) return;
  currentLanguage = code;
  currentTranslate = translatorFor(code);
  if (typeof document !== "undefined") document.documentElement.lang = code;
  for (const listener of [...listeners]) listener(code);
}

/** Calls `listener` after every change of language; returns the function that stops it. */
export function onLanguageChange(listener: (code: LanguageCode) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Looks `key` up in the current language. */
export const t: Translate = (key, params) => currentTranslate(key, params);

// Read lazily so that a store created after a `setLanguage` starts from that language; while
// mounted, the store follows every later change made by `setLanguage` directly.
const languageMirrorAtom = atomWithLazy(getLanguage);
languageMirrorAtom.onMount = (set) => {
  set(getLanguage());
  return onLanguageChange(set);
};

/** The current interface language as a state cell; writing it is `setLanguage`. */
export const languageAtom = atom(
  (get) => get(languageMirrorAtom),
  (_get, set, code: LanguageCode) => {
    setLanguage(code);
    set(languageMirrorAtom, code);
  },
);
