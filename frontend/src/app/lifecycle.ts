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
import { useWorkspace, WorkspaceStore } from "../stores/workspace";
import { applyMaximized, watchColorScheme } from "../utils/theme";
import { runAppAction, runWindowKey } from "../actions/registry";
import { initialPanePaths, keepEarlyChoices, mergePrefs, watchedDirs } from "../stores/workspaceStart";

const ignore = () => {};

/** Everything the window runs while it is open. */
export function useWorkspaceLife(store: WorkspaceStore, monitor: UpdateMonitor, reads?: StartReads): void {
  useStartup(store, reads);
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

/** The start-up reads: the saved state, then the drives, each counting as none when it fails. */
export interface StartReads {
  readonly state: Promise<AppState | null>;
  readonly drives: Promise<DriveInfo[]>;
  /** Both answers, once both are in. */
  readonly done: Promise<StartRead>;
}

export interface StartRead {
  readonly state: AppState | null;
  readonly drives: DriveInfo[];
}

/** Sends the start-up reads now, before the window has a view to take them. */
export function beginStartReads(): StartReads {
  const state = stateGet().catch((): AppState | null => null);
  const drives = state.then(() => listDrives().catch((): DriveInfo[] => []));
  return { state, drives, done: Promise.all([state, drives]).then(([s, d]) => ({ state: s, drives: d })) };
}

/** Puts a read state into effect: adopted unless a later one was, its preferences under the page's own changes. */
function takeState(store: WorkspaceStore, state: AppState | null, adopted: AppState | null): void {
  if (!state) return;
  if (store.get().appState === adopted) store.adopt(state);
  const merged = mergePrefs(store.get().prefs, state.prefs, store.changedPrefs());
  store.putPrefs(merged);
  applyAppearance(merged);
}

/** Opens the start-up layout and folders, under what the user chose since the reads were sent. */
function takeDrives(store: WorkspaceStore, read: StartRead, layoutPicks: number): void {
  const start = initialPanePaths(read.state, read.drives);
  const now = store.get();
  store.started({ drives: read.drives, ...keepEarlyChoices(start, now, now.layoutPicks !== layoutPicks) });
}

/** A workspace started from reads already answered, so that the window's first drawing is its
 * saved layout, folders, theme and language. */
export function startedWorkspace(read: StartRead): WorkspaceStore {
  const store = new WorkspaceStore();
  takeState(store, read.state, null);
  takeDrives(store, read, 0);
  return store;
}

function useStartup(store: WorkspaceStore, reads: StartReads | undefined): void {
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
      // The window was drawn from the answered reads.
      if (store.get().ready) return;
      // What the user does while start-up runs is newer than the state read now: a state adopted
      // since came from a later change, a preference changed since was saved after it, and a
      // layout or folder chosen since is the one wanted.
      const { appState: adopted, layoutPicks } = store.get();
      const state = await (reads ? reads.state : stateGet().catch((): AppState | null => null));
      if (gone) return;
      takeState(store, state, adopted);
      const drives = await (reads ? reads.drives : listDrives().catch((): DriveInfo[] => []));
      if (gone) return;
      takeDrives(store, { state, drives }, layoutPicks);
    })();
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [store, reads]);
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
