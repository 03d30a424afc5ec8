import { useSyncExternalStore } from "react";
import { setTextLanguage, textLanguage, type Language } from "../i18n/language";

export { languageFromLocale, languageFromPref, type Language } from "../i18n/language";

type Listener = () => void;

// The language itself is the text layer's; this store tells the views when it is set.
const listeners = new Set<Listener>();

/** Adds a subscriber, told after every set; returns the function that removes it. */
export function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Stores the language, marks the root element and tells every subscriber, even when unchanged. */
export function setLanguage(lang: Language): void {
  setTextLanguage(lang);
  if (typeof document !== "undefined") {
    document.documentElement.dataset.lang = lang;
    // The engine picks its fonts (Chinese glyph forms among them) and line breaks by this.
    document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
  }
  for (const listener of [...listeners]) listener();
}

/** The current interface language: "en" until someone sets it. */
export const LanguageStore = {
  get lang(): Language {
    return textLanguage();
  },
  set lang(value: Language) {
    setLanguage(value);
  },
  subscribe,
  setLanguage,
};

/** The current language, re-rendering the caller whenever it is set. */
export function useLanguage(): Language {
  return useSyncExternalStore(subscribe, textLanguage, textLanguage);
}
