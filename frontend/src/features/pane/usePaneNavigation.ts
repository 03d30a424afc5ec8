// The pane and the workspace follow each other: the folder the workspace gives the pane is
// opened, the folder the pane shows is reported back, and its changes list it again quietly.
import { useEffect, useRef } from "react";
import { onFsChanged } from "../../api/events";
import { useWorkspace, type WorkspaceStore } from "../../stores/workspace";
import { folderViewKey } from "../../utils/paths";
import type { PaneModel, PaneState } from "./paneModel";
import type { ResolvedView } from "../../utils/folderView";

export function usePaneNavigation(
  workspace: WorkspaceStore,
  model: PaneModel,
  paneId: number,
  state: PaneState,
  view: ResolvedView,
  showHidden: boolean,
): void {
  const given = useWorkspace((s) => s.panePaths[paneId] ?? "");
  useEffect(() => {
    if (given !== "" && given !== model.get().folder) model.navigate(given);
  }, [given, model]);

  useEffect(() => {
    if (state.folder !== "") workspace.setPanePath(paneId, state.folder);
  }, [state.folder, paneId, workspace]);

  // A change of hidden items or of the sort of the folder on show lists it again quietly, from the top.
  const sortKey = `${showHidden}|${view.sortBy}|${view.sortDir}`;
  const lastSort = useRef<{ folder: string; key: string } | null>(null);
  useEffect(() => {
    const before = lastSort.current;
    lastSort.current = { folder: state.folder, key: sortKey };
    if (before && state.folder !== "" && before.folder === state.folder && before.key !== sortKey) model.reorder();
  }, [sortKey, state.folder, model]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    onFsChanged((path) => {
      const folder = model.get().folder;
      if (folder !== "" && typeof path === "string" && folderViewKey(path) === folderViewKey(folder)) {
        model.reloadQuiet();
      }
    }).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      (err) => console.error("fs-changed listen failed", err),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [model]);
}
