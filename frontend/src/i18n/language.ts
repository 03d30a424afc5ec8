// The interface languages, and the one the texts are given in: whoever sets the page's language
// hands it down here, so the text layer depends on nothing above it.

/** An interface language of the pages. */
export type Language = "zh" | "en";

let current: Language = "en";

/** The language the texts are given in: "en" until the page sets one. */
export function textLanguage(): Language {
  return current;
}

/** Gives the texts in `lang` from now on. */
export function setTextLanguage(lang: Language): void {
  current = lang;
}

/** The language a stored preference asks for: Chinese only for "zh", English for anything else. */
export function languageFromPref(pref: unknown): Language {
  return pref === "zh" ? "zh" : "en";
}

/** The language of a web view whose locale is `locale` (for example "zh-TW" or "en-GB"). */
export function languageFromLocale(locale: string | null | undefined): Language {
  return (locale ?? "").toLowerCase().startsWith("zh") ? "zh" : "en";
}
