import type { ViewPrefs } from "../api/types";

/** The preferences of a first start, before the state has any. */
export const DEFAULT_PREFS: ViewPrefs = {
  sortBy: "name",
  sortDir: "asc",
  showHidden: false,
  theme: "system",
  lang: "en",
  viewMode: "details",
  keymap: "explorer",
  groupBy: "none",
  columns: ["size", "mtime", "type"],
};
