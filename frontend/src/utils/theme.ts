// Theme choice and the root classes the style sheets key on. Dark is the tokens' default;
// the root class "light" switches every token to its light value.

/** A stored theme preference, once normalised. */
export type ThemePref = "system" | "light" | "dark";
/** The theme in effect. */
export type Theme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** "light" and "dark" as they are; any other value means following the system. */
export function normalizeTheme(value: unknown): ThemePref {
  return value === "light" || value === "dark" ? value : "system";
}

/** The theme in effect for a preference, given whether the system prefers dark. */
export function resolveTheme(theme: ThemePref, osDark: boolean): Theme {
  if (theme === "system") return osDark ? "dark" : "light";
  return theme;
}

function darkQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(DARK_QUERY);
}

/** Whether the system prefers a dark colour scheme; false where that cannot be asked. */
export function prefersDark(): boolean {
  return darkQuery()?.matches ?? false;
}

/** Calls `onChange` on every change of the system colour scheme; returns the function that stops. */
export function watchColorScheme(onChange: (dark: boolean) => void): () => void {
  const query = darkQuery();
  if (!query) return () => {};
  const handler = (e: MediaQueryListEvent) => onChange(e.matches);
  query.addEventListener("change", handler);
  return () => query.removeEventListener("change", handler);
}

function rootElement(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.documentElement;
}

/** Puts the root class "light" exactly while `theme` is light. */
export function applyTheme(theme: Theme, root: HTMLElement | null = rootElement()): void {
  root?.classList.toggle("light", theme === "light");
}

/** Puts the root class "maximized" exactly while the window is maximised. */
export function applyMaximized(maximized: boolean, root: HTMLElement | null = rootElement()): void {
  root?.classList.toggle("maximized", maximized);
}
