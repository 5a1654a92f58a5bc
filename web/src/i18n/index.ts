import { en, type TextKey, type TextTable } from "./en";

export type { TextKey, TextTable } from "./en";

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

// Until the language setting exists the app speaks English.
export const t: Translate = translator(en);
