import { en, type TextKey } from "./en";
import { LOCALES, type LanguageCode } from "./languages";

// Counted texts. A language's plural categories come from `Intl.PluralRules`; a text names its
// forms as keys ending in the category ("….one", "….few", "….other"), and a category the text has
// no form for reads as "….other". English carries every form any language uses, so each table
// can fill in the forms its grammar needs.

const rulesByLanguage = new Map<LanguageCode, Intl.PluralRules>();

function rulesFor(language: LanguageCode): Intl.PluralRules {
  let rules = rulesByLanguage.get(language);
  if (!rules) {
    rules = new Intl.PluralRules(LOCALES[language]);
    rulesByLanguage.set(language, rules);
  }
  return rules;
}

/** The plural category of `n` in `language` ("zero", "one", "two", "few", "many", "other"). */
export function pluralCategory(language: LanguageCode, n: number): Intl.LDMLPluralRule {
  return rulesFor(language).select(n);
}

type PluralKeyOf<Base extends string> = Extract<TextKey, `${Base}.${Intl.LDMLPluralRule}`>;
type PluralBase = TextKey extends infer K ? (K extends `${infer B}.other` ? B : never) : never;

/** The key of `base`'s form for `n`: "….one" for 1 in English, "….few" for 3 in Polish. */
export function pluralKey<Base extends PluralBase>(language: LanguageCode, base: Base, n: number): PluralKeyOf<Base> {
  const key = `${base}.${pluralCategory(language, n)}`;
  return (hasKey(key) ? key : `${base}.other`) as PluralKeyOf<Base>;
}

function hasKey(key: string): key is TextKey {
  return Object.hasOwn(en, key);
}
