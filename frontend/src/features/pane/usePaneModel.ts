// The pane model of one pane, reading its preferences, folder views and menu needs from the
// workspace, and the state it draws.
import { useMemo, useSyncExternalStore } from "react";
import { useWorkspace, useWorkspaceStore, type WorkspaceStore } from "../../stores/workspace";
import { PaneModel, type PaneEnv } from "./paneModel";

const NO_FOLDER_VIEWS: NonNullable<PaneEnv["folderViews"]> = {};

/** What the pane model reads of the workspace, in its latest form. */
function paneEnv(workspace: WorkspaceStore, paneId: number): PaneEnv {
  const s = workspace.get();
  return {
    prefs: s.prefs,
    folderViews: s.appState?.folderViews ?? NO_FOLDER_VIEWS,
    onNote: workspace.note,
    onFolder: (folder) => workspace.setPanePath(paneId, folder),
    menus: {
      paneId,
      nativeShell: s.nativeShell,
      favorites: s.appState?.favorites ?? [],
      launchers: s.launchers
        .filter((l) => l.enabled && l.available)
        .map(({ id, name, scope }) => ({ id, name, scope })),
      groups: s.appState?.sideGroups ?? [],
    },
  };
}

export function usePaneModel(paneId: number) {
  const workspace = useWorkspaceStore();
  const prefs = useWorkspace((s) => s.prefs);
  // The view in force resolves through the folder views; a change of them draws the pane again.
  useWorkspace((s) => s.appState?.folderViews);
  const model = useMemo(() => new PaneModel(() => paneEnv(workspace, paneId)), [workspace, paneId]);
  const state = useSyncExternalStore(model.subscribe, model.get, model.get);
  return { workspace, model, state, prefs, derived: model.derived() };
}
