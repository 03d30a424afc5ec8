// What the pane offers and reports to the workspace: its operations, and the counts and
// selection the status bar shows.
import { useEffect, useMemo } from "react";
import type { PaneApi, PaneStats, WorkspaceStore } from "../../stores/workspace";
import { baseName } from "../../utils/paths";
import type { PaneDerived, PaneModel, PaneState } from "./paneModel";

export function usePaneReports(
  workspace: WorkspaceStore,
  model: PaneModel,
  paneId: number,
  state: PaneState,
  derived: PaneDerived,
): void {
  const api = useMemo<PaneApi>(
    () => ({
      navigate: (path) => model.navigate(path),
      openPlace: (path) => void model.openPlace(path),
      refresh: () => model.refresh(),
      getCwd: () => model.derived().workingFolder,
      getSelectedPaths: () => [...model.get().selection],
      refusesTransfers: () => model.refusesTransfers(),
      paste: () => void model.paste(),
      renameSelection: () => model.renameSelection(),
      goUp: () => void model.goUp(),
      copyToClipboard: (mode) => model.copyToClipboard(mode),
      selectAll: () => model.selectAll(),
    }),
    [model],
  );
  useEffect(() => {
    workspace.registerPane(paneId, api);
    return () => {
      workspace.registerPane(paneId, null);
      model.dispose();
    };
  }, [workspace, paneId, api, model]);

  const { workingFolder, workingListing, shown } = derived;
  const stats: PaneStats = {
    paneId,
    path: workingFolder,
    total: workingListing?.total ?? 0,
    shown: shown.length,
    selectedCount: state.selection.length,
    selectedName: state.selection.length === 1 ? baseName(state.selection[0]) : "",
    readMs: workingListing?.readMs ?? 0,
  };
  // Reported when a value changes, not on every drawing.
  const statsKey = JSON.stringify(stats);
  useEffect(() => {
    workspace.setStats(JSON.parse(statsKey) as PaneStats);
  }, [workspace, statsKey]);
}
