// What the main window does on the workspace beyond setting its state: saving preferences,
// the view mode of the active folder, and the endings of the dialogs that refresh panes.
import { ApiError, setPrefs } from "../api";
import { folderViewSet, quickLaunchDetect } from "../api/commands";
import type { ViewPrefs } from "../api/types";
import { resolveFolderView, viewDefaults } from "../features/pane/folderView";
import { nextViewMode } from "../features/toolbar/viewMode";
import { translate } from "../i18n/translate";
import type { UpdateMonitor } from "../stores/UpdateMonitor";
import type { WorkspaceState, WorkspaceStore } from "../stores/workspace";
import { errorText } from "../utils/format";
import { samePath } from "../utils/paths";
import { applyAppearance } from "./appearance";
import { dropOnPane } from "../actions/dropOnPane";
import type { DragPayload } from "../features/pane/types";

/** The folder of the active pane; empty before it has one. */
export const activePathOf = (s: WorkspaceState): string => s.panePaths[s.activePane] ?? "";

/** The view mode on show: the active folder's own, else the preferences'. */
export function shownViewMode(s: WorkspaceState): string {
  const path = activePathOf(s);
  if (path === "") return s.prefs.viewMode;
  return resolveFolderView(s.appState?.folderViews, path, viewDefaults(s.prefs)).viewMode;
}

/** Puts a preference change into effect at once and saves it; the saved state is adopted. */
export function applyPrefs(store: WorkspaceStore, patch: Partial<ViewPrefs>): void {
  const next = { ...store.get().prefs, ...patch };
  store.putPrefs(next);
  applyAppearance(next);
  setPrefs(patch).then(store.adopt, () => store.note(translate("err.io")));
}

/** The view-mode button: the next mode for the active folder, or for every folder when none is open. */
export function cycleViewMode(store: WorkspaceStore): void {
  const s = store.get();
  const next = nextViewMode(shownViewMode(s));
  const path = activePathOf(s);
  if (path === "") {
    applyPrefs(store, { viewMode: next });
    return;
  }
  folderViewSet(path, { viewMode: next, sortBy: null, sortDir: null, groupBy: null }).then(store.adopt, (e) => {
    const err = ApiError.wrap(e);
    store.note(errorText(err.code, err.message));
  });
}

/** Asks the back end which launchers there are; each adopted state may change them. */
export function refreshLaunchers(store: WorkspaceStore): void {
  quickLaunchDetect().then(store.setLaunchers, (err) => console.error("ql detect failed", err));
}

/** Entries of another pane dropped on pane `paneId`. */
export function dropPaths(store: WorkspaceStore, destDir: string, payload: DragPayload, paneId: number): void {
  const roots = store.get().drives.map((d) => d.root);
  void dropOnPane(store, roots, destDir, payload, paneId);
}

/** After a folder synchronisation: closes the dialog, notes the counts, refreshes both folders. */
export function syncApplied(
  store: WorkspaceStore,
  report: { done: number; failed: number },
  left: string,
  right: string,
): void {
  store.openDialogs({ sync: false });
  store.note(translate("sync.done", { done: report.done, fail: report.failed }));
  for (const pane of store.panes()) {
    const cwd = pane.getCwd();
    if (samePath(cwd, left) || samePath(cwd, right)) pane.refresh();
  }
}

/** After a file was made from a template: notes it and refreshes the pane it was made from. */
export function templateCreated(store: WorkspaceStore, name: string): void {
  store.note(translate("tpl.created", { name }));
  const paneId = store.get().dialogs.template?.paneId;
  store.openDialogs({ template: null });
  if (paneId !== undefined) store.pane(paneId)?.refresh();
}

/** The settings' update check: an update found opens the update dialog again. */
export async function checkForUpdate(store: WorkspaceStore, monitor: UpdateMonitor) {
  const result = await monitor.checkNow();
  if (result.status === "available") store.openDialogs({ updateDismissed: false });
  return result;
}
