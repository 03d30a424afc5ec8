// The state file a test's program starts from, written before it starts: the usual preferences
// with the test's own over them, the workspace, and any other part of the state as given.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const stateDirOf = (home) => join(home, ".local/share/com.corvane.app");

export const DEFAULT_PREFS = {
  sortBy: "name",
  sortDir: "asc",
  showHidden: false,
  theme: "dark",
  lang: "en",
  viewMode: "details",
  keymap: "explorer",
  groupBy: "none",
  columns: ["size", "mtime", "type"],
};

/** Writes `home`'s state file: `panes` are the folders of the workspace in `layout`. */
export function writeState(home, { layout = "one", panes = [], prefs = {}, ...rest } = {}) {
  mkdirSync(stateDirOf(home), { recursive: true });
  const state = {
    prefs: { ...DEFAULT_PREFS, ...prefs },
    workspace: { layout, panes: panes.map((path) => ({ path })) },
    ...rest,
  };
  writeFileSync(join(stateDirOf(home), "state.json"), JSON.stringify(state));
}
