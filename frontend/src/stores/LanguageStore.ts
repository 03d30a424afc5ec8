import { useSyncExternalStore } from "react";

/** An interface language of the pages. */
export type Language = "zh" | "en";

type Listener = () => void;

let current: Language = "en";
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
  current = lang;
  if (typeof document !== "undefined") document.documentElement.dataset.lang = lang;
  for (const listener of [...listeners]) listener();
}

/** The current interface language: "en" until someone sets it. */
export const LanguageStore = {
  get lang(): Language {
    return current;
  },
  set lang(value: Language) {
    setLanguage(value);
  },
  subscribe,
  setLanguage,
};

/** The language a stored preference asks for: Chinese only for "zh", English for anything else. */
export function languageFromPref(pref: unknown): Language {
  return pref === "zh" ? "zh" : "en";
}

/** The language of a web view whose locale is `locale` (for example "zh-TW" or "en-GB"). */
export function languageFromLocale(locale: string | null | undefined): Language {
  return (locale ?? "").toLowerCase().startsWith("zh") ? "zh" : "en";
}

/** The current language, re-rendering the caller whenever it is set. */
export function useLanguage(): Language {
  return useSyncExternalStore(subscribe, () => current, () => current);
}
