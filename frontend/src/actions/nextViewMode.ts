import type { ApiError } from "../api";
import type { ViewMode } from "../api/types";
import { folderViewSet } from "../api/commands";
import type { MessageKey } from "../i18n/messages";
import { applyPrefs } from "../stores/preferences";
import { activePathOf, type WorkspaceState } from "../stores/workspace";
import { resolveFolderView, viewDefaults } from "../utils/folderView";
import { errorText } from "../utils/format";
import type { ToolbarAction } from "./types";

const NEXT: Readonly<Record<string, ViewMode>> = { details: "icons", icons: "columns" };
const LABELS: Readonly<Record<string, MessageKey>> = { icons: "view.icons", columns: "view.columns" };

/** The view mode on show: the active folder's own, else the preferences'. */
export function shownViewMode(s: WorkspaceState): string {
  const path = activePathOf(s);
  if (path === "") return s.prefs.viewMode;
  return resolveFolderView(s.appState?.folderViews, path, viewDefaults(s.prefs)).viewMode;
}

/**
 * Cycles details, icons, columns for the active folder; only while no folder is open does it
 * change the preference every folder without a view of its own follows.
 */
export const nextViewMode: ToolbarAction = {
  kind: "toolbar",
  name: "nextViewMode",
  labelKey: "view.details",
  labelFor: (s) => LABELS[shownViewMode(s)] ?? "view.details",
  run: (ws) => {
    const s = ws.get();
    const next = NEXT[shownViewMode(s)] ?? "details";
    const path = activePathOf(s);
    if (path === "") {
      applyPrefs(ws, { viewMode: next });
      return;
    }
    folderViewSet(path, { viewMode: next, sortBy: null, sortDir: null, groupBy: null }).then(
      ws.adopt,
      (e: ApiError) => {
        ws.note(errorText(e.code, e.message));
      },
    );
  },
};
