import { applyPrefs } from "../stores/preferences";
import type { ToolbarAction } from "./types";

/** Shows or hides hidden items in every pane; the page switches at once, then the preference is saved. */
export const toggleHidden: ToolbarAction = {
  kind: "toolbar",
  name: "toggleHidden",
  labelKey: "view.hidden",
  pressed: (s) => s.prefs.showHidden,
  run: (ws) => applyPrefs(ws, { showHidden: !ws.get().prefs.showHidden }),
};
