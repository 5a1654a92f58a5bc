// The interface languages, the locale each one formats dates and numbers with, and how the
// "system" setting picks one from the system's preferred locales.

export const LANGUAGES = [
  "en",
  "tr",
  "de",
  "ja",
  "ko",
  "fr",
  "es",
  "pt-BR",
  "zh-Hant",
  "it",
  "pl",
  "nl",
  "sv",
  "nb",
  "da",
  "fi",
  "vi",
  "th",
] as const;

export type LanguageCode = (typeof LANGUAGES)[number];

/** The language setting: a language, or "system" to follow the system's preferred locales. */
export type LanguageSetting = "system" | LanguageCode;

/** The locale for dates and numbers. Spanish is the Latin American variety, English the British. */
export const LOCALES = {
  en: "en-GB",
  tr: "tr-TR",
  de: "de-DE",
  ja: "ja-JP",
  ko: "ko-KR",
  fr: "fr-FR",
  es: "es-419",
  "pt-BR": "pt-BR",
  "zh-Hant": "zh-TW",
  it: "it-IT",
  pl: "pl-PL",
  nl: "nl-NL",
  sv: "sv-SE",
  nb: "nb-NO",
  da: "da-DK",
  fi: "fi-FI",
  vi: "vi-VN",
  th: "th-TH",
} as const satisfies Record<LanguageCode, string>;

/** Each language's name in itself, for the language picker. */
export const LANGUAGE_NAMES = {
  en: "English",
  tr: "Türkçe",
  de: "Deutsch",
  ja: "日本語",
  ko: "한국어",
  fr: "Français",
  es: "Español",
  "pt-BR": "Português (Brasil)",
  "zh-Hant": "繁體中文",
  it: "Italiano",
  pl: "Polski",
  nl: "Nederlands",
  sv: "Svenska",
  nb: "Norsk bokmål",
  da: "Dansk",
  fi: "Suomi",
  vi: "Tiếng Việt",
  th: "ไทย",
} as const satisfies Record<LanguageCode, string>;

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === "string" && (LANGUAGES as readonly string[]).includes(value);
}

// Traditional characters are what Taiwan, Hong Kong and Macau write; a Chinese locale elsewhere
// (or one that names the Simplified script) has no table here and must not pick this one.
const TRADITIONAL_CHINESE_REGIONS = new Set(["tw", "hk", "mo"]);

type LocaleParts = { language: string; script?: string; region?: string };

/**
 * Reads the language, script and region out of a locale tag. Accepts BCP-47 ("zh-Hant-TW") as
 * well as the POSIX form some systems hand over ("pt_BR.UTF-8", "sr_RS@latin"), in any case.
 * Extended language subtags are skipped, and reading stops at variants, extensions and private
 * use, which never change the language. Returns null for a tag without a usable language.
 */
function parseLocale(tag: string): LocaleParts | null {
  const subtags = tag.trim().replace(/[.@].*$/, "").toLowerCase().split(/[-_]/);
  const language = subtags[0] ?? "";
  if (!/^[a-z]{2,3}$/.test(language)) return null;
  const parts: LocaleParts = { language };
  let index = 1;
  while (index < subtags.length && index <= 3 && /^[a-z]{3}$/.test(subtags[index] ?? "")) index++;
  const maybeScript = subtags[index];
  if (maybeScript !== undefined && /^[a-z]{4}$/.test(maybeScript)) {
    parts.script = maybeScript;
    index++;
  }
  const maybeRegion = subtags[index];
  if (maybeRegion !== undefined && /^(?:[a-z]{2}|\d{3})$/.test(maybeRegion)) parts.region = maybeRegion;
  return parts;
}

function languageOfLocale(tag: string): LanguageCode | null {
  const parts = parseLocale(tag);
  if (!parts) return null;
  switch (parts.language) {
    case "pt":
      return "pt-BR";
    case "no":
    case "nn":
    case "nb":
      return "nb";
    case "zh":
      if (parts.script !== undefined) return parts.script === "hant" ? "zh-Hant" : null;
      return parts.region !== undefined && TRADITIONAL_CHINESE_REGIONS.has(parts.region) ? "zh-Hant" : null;
    default:
      return isLanguageCode(parts.language) ? parts.language : null;
  }
}

/** The first of the system's preferred locales that has an interface language, else English. */
export function resolveSystemLanguage(preferred: readonly string[]): LanguageCode {
  for (const tag of preferred) {
    if (typeof tag !== "string") continue;
    const language = languageOfLocale(tag);
    if (language) return language;
  }
  return "en";
}

export function resolveLanguage(
  setting: LanguageSetting,
  preferred: readonly string[] = systemPreferredLocales(),
): LanguageCode {
  return setting === "system" ? resolveSystemLanguage(preferred) : setting;
}

/**
 * The picker's entries: "system" leads, then every language in its usual order, English first.
 * The order never depends on the choice, so the list stays still under the pointer while the
 * user picks and the chosen row is marked where it stands.
 */
export const LANGUAGE_PICKER_ORDER: readonly LanguageSetting[] = ["system", ...LANGUAGES];

/**
 * The web view's preferred locales, most preferred first. Empty where there is no navigator
 * (tests, workers without one) or it reports nothing usable.
 */
export function systemPreferredLocales(): readonly string[] {
  const nav: Partial<Pick<Navigator, "languages" | "language">> | undefined =
    typeof navigator === "undefined" ? undefined : navigator;
  if (!nav) return [];
  const list = Array.isArray(nav.languages) ? nav.languages.filter((tag) => typeof tag === "string" && tag !== "") : [];
  if (list.length > 0) return list;
  return typeof nav.language === "string" && nav.language !== "" ? [nav.language] : [];
}
