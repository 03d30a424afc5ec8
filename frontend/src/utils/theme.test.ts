import { applyTheme, normalizeTheme, prefersDark, resolveTheme, watchColorScheme } from "./theme";

/** A stand-in for the colour-scheme media query that tests can flip. */
function stubScheme(dark: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.delete(fn),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    flip(next: boolean) {
      query.matches = next;
      for (const fn of listeners) fn({ matches: next } as MediaQueryListEvent);
    },
    listeners,
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.className = "";
});

test.each([
  ["system", true, "dark"],
  ["system", false, "light"],
  ["blue", true, "dark"],
  [undefined, false, "light"],
  ["light", true, "light"],
  ["dark", false, "dark"],
])("theme %s with the system dark=%s is %s", (pref, osDark, theme) => {
  expect(resolveTheme(normalizeTheme(pref), osDark)).toBe(theme);
});

test("following the system scheme: changes arrive until stopped, and set the root class", () => {
  const scheme = stubScheme(true);
  expect(prefersDark()).toBe(true);
  const stop = watchColorScheme((dark) => applyTheme(resolveTheme("system", dark)));
  scheme.flip(false);
  expect(document.documentElement.classList.contains("light")).toBe(true);
  scheme.flip(true);
  expect(document.documentElement.classList.contains("light")).toBe(false);
  stop();
  expect(scheme.listeners.size).toBe(0);
});

test("without media queries the system counts as light and watching does nothing", () => {
  vi.stubGlobal("matchMedia", undefined);
  expect(prefersDark()).toBe(false);
  expect(() => watchColorScheme(() => {})()).not.toThrow();
});
