import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useState } from "react";
import { themeIdForAppearance, type ThemeId } from "../../design/theme";
import { setDesktopLanguage } from "../../features/desktop";
import { markThemeUsed } from "../../features/room";
import { settingsAtom, themeIdAtom } from "../../features/settings";
import { resolveLanguage, setLanguage, systemPreferredLocales, type LanguageCode, type LanguageSetting } from "../../i18n";

// The interface language and the colour theme follow the settings record and, for "system", the
// system's preferred locales and light or dark mode. Both are applied once before the first
// render, so the first screen already has them, and again whenever one of them changes.

const DARK_QUERY = "(prefers-color-scheme: dark)";

// The language last handed to the shell, so that it is told only about real changes.
let handedLanguage: LanguageCode | null = null;

/** Switches the page to the language of `setting` and tells the shell, whose menus follow it. */
export function applyLanguage(setting: LanguageSetting, preferred: readonly string[] = systemPreferredLocales()): LanguageCode {
  const code = resolveLanguage(setting, preferred);
  setLanguage(code);
  if (code !== handedLanguage) {
    setDesktopLanguage(code);
    handedLanguage = code;
  }
  return code;
}

/** Pins the theme on the root element; the theme's stylesheet keys off the attribute. */
export function applyTheme(themeId: ThemeId): void {
  document.documentElement.dataset.theme = themeId;
}

export function systemPrefersDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

/** The system's light or dark mode; the component renders again when it changes. */
export function useSystemPrefersDark(): boolean {
  const [dark, setDark] = useState(systemPrefersDark);
  useEffect(() => {
    const query = matchMedia(DARK_QUERY);
    const onChange = () => setDark(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return dark;
}

function useSystemLocales(): readonly string[] {
  const [locales, setLocales] = useState(systemPreferredLocales);
  useEffect(() => {
    const onChange = () => setLocales(systemPreferredLocales());
    window.addEventListener("languagechange", onChange);
    return () => window.removeEventListener("languagechange", onChange);
  }, []);
  return locales;
}

/** Keeps the language, the theme and the stored theme id in step with the settings. */
export function usePreferencesFollowSettings(): void {
  const { language, appearance } = useAtomValue(settingsAtom);
  const locales = useSystemLocales();
  const systemDark = useSystemPrefersDark();
  const storedThemeId = useAtomValue(themeIdAtom);
  const storeThemeId = useSetAtom(themeIdAtom);
  const store = useStore();

  useEffect(() => {
    applyLanguage(language, locales);
  }, [language, locales]);

  const themeId = themeIdForAppearance(appearance, systemDark);
  useEffect(() => {
    applyTheme(themeId);
    // Kept for the parts that paint outside the page (the desktop widgets) and can't ask the
    // system's mode themselves.
    if (storedThemeId !== themeId) storeThemeId(themeId);
  }, [themeId, storedThemeId, storeThemeId]);

  // Every theme the user lives in counts towards the room's keepsakes, however it was chosen.
  useEffect(() => {
    markThemeUsed(themeId, store);
  }, [themeId, store]);
}
