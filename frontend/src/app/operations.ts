// What the main window does on the workspace beyond setting its state: the launchers, drops
// between panes, and the endings of the dialogs that refresh panes.
import { quickLaunchDetect } from "../api/commands";
import { translate } from "../i18n/translate";
import type { UpdateMonitor } from "../stores/UpdateMonitor";
import type { WorkspaceStore } from "../stores/workspace";
import { samePath } from "../utils/paths";
import { dropOnPane } from "../actions/dropOnPane";
import type { DragPayload } from "../features/pane/types";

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
