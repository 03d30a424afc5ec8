// The main window's life on the workspace: start-up, following the window and the system,
// saving the workspace, and the keys that belong to the window rather than to a pane.
import { useEffect } from "react";
import { listDrives, stateGet, watchSync, wsSave } from "../api";
import { quickLaunchDetect, updateVersion } from "../api/commands";
import { onAppAction } from "../api/events";
import { appWindow } from "../api/window";
import type { AppState, DriveInfo } from "../api/types";
import { installForeignDropGuard } from "../utils/dragDrop";
import { applyAppearance } from "../stores/preferences";
import { type UpdateMonitor, useRunningMonitor } from "../stores/UpdateMonitor";
import { useWorkspace, type WorkspaceStore } from "../stores/workspace";
import { applyMaximized, watchColorScheme } from "../utils/theme";
import { runAppAction, runWindowKey } from "../actions/registry";
import { initialPanePaths, keepEarlyChoices, mergePrefs, watchedDirs } from "../stores/workspaceStart";

const ignore = () => {};

/** Everything the window runs while it is open. */
export function useWorkspaceLife(store: WorkspaceStore, monitor: UpdateMonitor): void {
  useStartup(store);
  useRunningMonitor(monitor);
  useWorkspaceSaving(store);
  useDualPaneKeys(store);
  const maximized = useWorkspace((s) => s.maximized);
  useEffect(() => applyMaximized(maximized), [maximized]);
  // Files dragged in from the system are not taken; dropped on the page they would replace it.
  useEffect(() => installForeignDropGuard(), []);
  // Each adopted state carries a new launcher configuration; the first run is the start-up one.
  const appState = useWorkspace((s) => s.appState);
  useEffect(() => refreshLaunchers(store), [appState, store]);
}

/** Asks the back end which launchers there are; each adopted state may change them. */
export function refreshLaunchers(store: WorkspaceStore): void {
  quickLaunchDetect().then(store.setLaunchers, (err) => console.error("ql detect failed", err));
}

function useStartup(store: WorkspaceStore): void {
  useEffect(() => {
    let gone = false;
    const stops: (() => void)[] = [];
    const keep = (listening: Promise<() => void>, failure: string) =>
      listening.then(
        (stop) => (gone ? stop() : stops.push(stop)),
        (err) => console.error(failure, err),
      );
    const readMaximized = () =>
      appWindow.isMaximized().then((m) => {
        if (!gone) store.setMaximized(m);
      }, ignore);
    void readMaximized();
    keep(
      appWindow.onResized(() => void readMaximized()),
      "onResized listen failed",
    );
    updateVersion().then(
      (v) => {
        if (!gone) store.setVersion(v);
      },
      (err) => console.error("update_version failed", err),
    );
    keep(
      onAppAction((payload) => void runAppAction(payload, store)),
      "ctx-app-action listen failed",
    );
    stops.push(watchColorScheme(() => applyAppearance(store.get().prefs)));

    void (async () => {
      // What the user does while start-up runs is newer than the state read now: a state adopted
      // since came from a later change, a preference changed since was saved after it, and a
      // layout or folder chosen since is the one wanted.
      const { appState: adopted, layoutPicks } = store.get();
      let state: AppState | null;
      try {
        state = await stateGet();
      } catch {
        state = null;
      }
      if (gone) return;
      if (state) {
        if (store.get().appState === adopted) store.adopt(state);
        const merged = mergePrefs(store.get().prefs, state.prefs, store.changedPrefs());
        store.putPrefs(merged);
        applyAppearance(merged);
      }
      const found = await listDrives().catch((): DriveInfo[] => []);
      if (gone) return;
      const start = initialPanePaths(state, found);
      const now = store.get();
      store.started({ drives: found, ...keepEarlyChoices(start, now, now.layoutPicks !== layoutPicks) });
    })();
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [store]);
}

/** Once started, every change of layout or pane folders is watched and saved. */
function useWorkspaceSaving(store: WorkspaceStore): void {
  const ready = useWorkspace((s) => s.ready);
  const layout = useWorkspace((s) => s.layout);
  const panePaths = useWorkspace((s) => s.panePaths);
  const picks = useWorkspace((s) => s.layoutPicks);
  useEffect(() => {
    if (!ready) return;
    const dirs = watchedDirs(panePaths);
    if (dirs.length > 0) void watchSync(dirs);
    void wsSave(layout, [...panePaths]);
  }, [store, ready, layout, panePaths, picks]);
}

/** The keys a scheme fixes to window actions: F5 and F6 copy and move between panes. */
function useDualPaneKeys(store: WorkspaceStore): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { prefs, activePane, page } = store.get();
      // The panes stay registered behind the settings page; its keys are not theirs.
      if (page !== "browser") return;
      runWindowKey(e, prefs.keymap, store, activePane);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);
}
