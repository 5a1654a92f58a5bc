import { useSyncExternalStore } from "react";
import { getLanguage, onLanguageChange, translatorFor, type Translate } from "./index";
import type { LanguageCode } from "./languages";

/** The current interface language; the component renders again when it changes. */
export function useLanguage(): LanguageCode {
  return useSyncExternalStore(onLanguageChange, getLanguage, getLanguage);
}

/** `t` for components: the same lookup, but the component renders again on a change of language. */
export function useT(): Translate {
  return translatorFor(useLanguage());
}
