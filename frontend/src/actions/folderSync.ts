import { translate } from "../i18n/translate";
import type { WorkspaceStore } from "../stores/workspace";
import { samePath } from "../utils/paths";
import type { ToolbarAction } from "./types";

/** Opens the folder sync dialog, which starts from the panes' folders. */
export const folderSync: ToolbarAction = {
  kind: "toolbar",
  name: "folderSync",
  labelKey: "sync.title",
  run: (ws) => ws.openDialogs({ sync: true }),
};

/** After a folder synchronisation: closes the dialog, notes the counts, refreshes both folders. */
export function syncApplied(
  ws: WorkspaceStore,
  report: { done: number; failed: number },
  left: string,
  right: string,
): void {
  ws.openDialogs({ sync: false });
  ws.note(translate("sync.done", { done: report.done, fail: report.failed }));
  for (const pane of ws.panes()) {
    const cwd = pane.getCwd();
    if (samePath(cwd, left) || samePath(cwd, right)) pane.refresh();
  }
}
