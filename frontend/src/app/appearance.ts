// The theme and the interface language that the preferences ask for.
import type { ViewPrefs } from "../api/types";
import { LanguageStore, languageFromPref, setLanguage } from "../stores/LanguageStore";
import { applyTheme, normalizeTheme, prefersDark, resolveTheme } from "../utils/theme";

/** Puts the theme and the language of `prefs` into effect. */
export function applyAppearance(prefs: Pick<ViewPrefs, "theme" | "lang">): void {
  applyTheme(resolveTheme(normalizeTheme(prefs.theme), prefersDark()));
  if (LanguageStore.lang !== prefs.lang) setLanguage(languageFromPref(prefs.lang));
}
