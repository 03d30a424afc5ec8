// The folder on show lists again quietly on a change in it, and from the top in a new order.
// Which folder that is the workspace keeps: it sends the pane there, and the model tells it
// every folder it lists.
import { useEffect, useRef } from "react";
import { onFsChanged } from "../../api/events";
import { folderViewKey } from "../../utils/paths";
import type { PaneModel, PaneState } from "./paneModel";
import type { ResolvedView } from "../../utils/folderView";

export function usePaneNavigation(model: PaneModel, state: PaneState, view: ResolvedView, showHidden: boolean): void {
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
