// Preference changes of the main window: shown at once, then saved, with the saved state adopted.
import { setPrefs } from "../api";
import type { ViewPrefs } from "../api/types";
import { translate } from "../i18n/translate";
import { applyTheme, normalizeTheme, prefersDark, resolveTheme } from "../utils/theme";
import { LanguageStore, languageFromPref, setLanguage } from "./LanguageStore";
import type { WorkspaceStore } from "./workspace";

/** Puts the theme and the interface language of `prefs` into effect. */
export function applyAppearance(prefs: Pick<ViewPrefs, "theme" | "lang">): void {
  applyTheme(resolveTheme(normalizeTheme(prefs.theme), prefersDark()));
  if (LanguageStore.lang !== prefs.lang) setLanguage(languageFromPref(prefs.lang));
}

/** Puts a preference change into effect at once and saves it; a failed save keeps the new values. */
export function applyPrefs(store: WorkspaceStore, patch: Partial<ViewPrefs>): void {
  const next = store.changePrefs(patch);
  applyAppearance(next);
  setPrefs(patch).then(store.adopt, () => store.note(translate("err.io")));
}
