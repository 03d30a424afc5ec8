// The root view of the main window: title bar, toolbar, sidebar and panes (or the settings
// page), status bar and dialogs. It owns everything that outlives a single pane.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ApiError, listDrives, setPrefs, stateGet, watchSync, wsSave } from "../api";
import type { AppState, DriveInfo, ViewPrefs } from "../api/types";
import { appWindow } from "../api/window";
import { onAppAction } from "../api/events";
import { dropOnPane, runAppAction, transferBetweenPanes, type ActionContext } from "./actions";
import { folderViewSet, quickLaunchDetect, updateVersion } from "../api/commands";
import type { QlItem } from "../api/types";
import { NO_DIALOGS, type DialogState } from "../stores/dialogState";
import { initialPanePaths, panesForLayout, watchedDirs } from "./startup";
import { AppDialogs, SettingsPage, Sidebar } from "./slots";
import { FilePane } from "../features/pane/FilePane";
import { installForeignDropGuard } from "../features/pane/dragDrop";
import { resolveFolderView, viewDefaults } from "../features/pane/folderView";
import type { DragPayload, PaneApi, PaneStats } from "../features/pane/types";
import { StatusBar } from "../features/statusbar/StatusBar";
import { TitleBar } from "../features/titlebar/TitleBar";
import { LayoutMenu } from "../features/toolbar/LayoutMenu";
import { MainToolbar } from "../features/toolbar/MainToolbar";
import { nextViewMode } from "../features/toolbar/viewMode";
import { PRODUCT_NAME } from "../i18n/fixedTexts";
import { translate } from "../i18n/translate";
import { LanguageStore, languageFromPref, setLanguage, useLanguage } from "../stores/LanguageStore";
import { UpdateMonitor, useUpdateMonitor } from "../stores/UpdateMonitor";
import { updateBackend } from "../api/update";
import { errorText, updateStatusText } from "../utils/format";
import { paneCountOf, type LayoutName } from "../utils/layout";
import { samePath } from "../utils/paths";
import { DEFAULT_PREFS } from "../utils/prefs";
import { ignoresAppKeys } from "../utils/shortcuts";
import { applyMaximized, applyTheme, normalizeTheme, prefersDark, resolveTheme, watchColorScheme } from "../utils/theme";

const PREF_KEYS = Object.keys(DEFAULT_PREFS) as (keyof ViewPrefs)[];

/** `base` with every preference that `stored` holds put over it. */
function mergePrefs(base: ViewPrefs, stored: Partial<ViewPrefs> | null | undefined): ViewPrefs {
  const next: Record<string, unknown> = { ...base };
  for (const key of PREF_KEYS) {
    const value = stored?.[key];
    if (value !== undefined && value !== null) next[key] = value;
  }
  return next as unknown as ViewPrefs;
}

/** Puts the theme and the language of `prefs` into effect. */
export function applyAppearance(prefs: Pick<ViewPrefs, "theme" | "lang">): void {
  applyTheme(resolveTheme(normalizeTheme(prefs.theme), prefersDark()));
  if (LanguageStore.lang !== prefs.lang) setLanguage(languageFromPref(prefs.lang));
}

const ignore = () => {};
const NONE: readonly never[] = [];
const NO_SHORTCUTS: Readonly<Record<string, string>> = {};
const NO_FOLDER_VIEWS: AppState["folderViews"] = {};

export function AppShell() {
  const lang = useLanguage();
  const [prefs, setPrefsCopy] = useState<ViewPrefs>(DEFAULT_PREFS);
  const [appState, setAppState] = useState<AppState | null>(null);
  const [drives, setDrives] = useState<DriveInfo[]>([]);
  const [nativeShell, setNativeShell] = useState(true);
  const [note, setNote] = useState("");
  const [view, setView] = useState<"browser" | "settings">("browser");
  const [version, setVersion] = useState("");
  const [maximized, setMaximized] = useState(false);
  const [layout, setLayout] = useState<LayoutName>("two");
  const [panePaths, setPanePaths] = useState<string[]>(["", ""]);
  const [ready, setReady] = useState(false);
  const [activePane, setActivePane] = useState(0);
  const [layoutMenu, setLayoutMenu] = useState<{ x: number; y: number } | null>(null);
  const [paneStats, setPaneStats] = useState<Record<number, PaneStats>>({});
  const [launchers, setLaunchers] = useState<QlItem[]>([]);
  const [dialogs, setDialogs] = useState<DialogState>(NO_DIALOGS);
  // Choosing a layout counts as a change even when it is the current one.
  const [layoutPicks, setLayoutPicks] = useState(0);
  const registry = useRef(new Map<number, PaneApi>());

  const monitor = useMemo(() => new UpdateMonitor(updateBackend()), []);
  const update = useUpdateMonitor(monitor);

  // The latest values for handlers that outlive a render.
  const live = useRef({ prefs, panePaths, activePane, drives });
  live.current = { prefs, panePaths, activePane, drives };

  const adopt = useCallback((state: AppState) => setAppState(state), []);
  const openDialogs = useCallback((patch: Partial<DialogState>) => setDialogs((d) => ({ ...d, ...patch })), []);

  const actionContext = useMemo<ActionContext>(
    () => ({
      note: setNote,
      adopt,
      pane: (id) => registry.current.get(id),
      panes: () => [...registry.current.entries()].sort(([a], [b]) => a - b).map(([, api]) => api),
      openDialogs,
    }),
    [adopt, openDialogs],
  );

  // ---- start-up ----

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
        if (!gone) setMaximized(m);
      }, ignore);
    void readMaximized();
    keep(appWindow.onResized(() => void readMaximized()), "onResized listen failed");
    updateVersion().then(
      (v) => {
        if (!gone) setVersion(v);
      },
      (err) => console.error("update_version failed", err),
    );
    keep(
      onAppAction((payload) => void runAppAction(payload, actionContext)),
      "ctx-app-action listen failed",
    );
    stops.push(watchColorScheme(() => applyAppearance(live.current.prefs)));

    void (async () => {
      let state: AppState | null = null;
      try {
        state = await stateGet();
      } catch {
        state = null;
      }
      if (gone) return;
      if (state) {
        adopt(state);
        const merged = mergePrefs(live.current.prefs, state.prefs);
        live.current.prefs = merged;
        setPrefsCopy(merged);
        applyAppearance(merged);
      }
      const found = await listDrives().catch((): DriveInfo[] => []);
      if (gone) return;
      const start = initialPanePaths(state, found);
      setDrives(found);
      setNativeShell(start.nativeShell);
      setLayout(start.layout);
      setPanePaths(start.panePaths);
      setReady(true);
    })();
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [actionContext, adopt]);

  useEffect(() => applyMaximized(maximized), [maximized]);

  // Files dragged in from the system are not taken; dropped on the page they would replace it.
  useEffect(() => installForeignDropGuard(), []);

  // Each adopted state carries a new launcher configuration; the first run is the start-up one.
  const refreshLaunchers = useCallback(() => {
    quickLaunchDetect().then(setLaunchers, (err) => console.error("ql detect failed", err));
  }, []);
  useEffect(refreshLaunchers, [appState, refreshLaunchers]);

  // ---- watch and workspace ----

  useEffect(() => {
    if (!ready) return;
    const dirs = watchedDirs(panePaths);
    if (dirs.length > 0) void watchSync(dirs);
    void wsSave(layout, panePaths);
  }, [ready, layout, panePaths, layoutPicks]);

  // ---- shell operations ----

  const applyPrefs = useCallback(
    (patch: Partial<ViewPrefs>) => {
      const next = { ...live.current.prefs, ...patch };
      live.current.prefs = next;
      setPrefsCopy(next);
      applyAppearance(next);
      setPrefs(patch).then(adopt, () => setNote(translate("err.io")));
    },
    [adopt],
  );

  const chooseLayout = (next: LayoutName) => {
    const { panePaths: paths, active } = panesForLayout(live.current.panePaths, live.current.activePane, next);
    setLayout(next);
    setPanePaths(paths);
    setActivePane(active);
    setLayoutPicks((n) => n + 1);
    setLayoutMenu(null);
  };

  const navigateActive = (path: string) => registry.current.get(live.current.activePane)?.navigate(path);

  const onCwdChanged = useCallback((paneId: number, path: string) => {
    setPanePaths((paths) => {
      if (paneId >= paths.length || paths[paneId] === path) return paths;
      const next = [...paths];
      next[paneId] = path;
      return next;
    });
  }, []);

  const onStats = useCallback((stats: PaneStats) => setPaneStats((all) => ({ ...all, [stats.paneId]: stats })), []);

  const registerApi = useCallback((paneId: number, api: PaneApi | null) => {
    if (api) registry.current.set(paneId, api);
    else registry.current.delete(paneId);
  }, []);

  const onDropPaths = useCallback(
    (destDir: string, payload: DragPayload, paneId: number) => {
      void dropOnPane(actionContext, live.current.drives.map((d) => d.root), destDir, payload, paneId);
    },
    [actionContext],
  );

  // F5 copies and F6 moves the active pane's selection into the other pane.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (live.current.prefs.keymap !== "dualpane" || (e.key !== "F5" && e.key !== "F6")) return;
      if (ignoresAppKeys(e)) return;
      const source = registry.current.get(live.current.activePane);
      if (!source) return;
      const others = [...registry.current.keys()].filter((id) => id !== live.current.activePane).sort((a, b) => a - b);
      const target = others.length > 0 ? registry.current.get(others[0]) : undefined;
      if (!target) return;
      const paths = source.getSelectedPaths();
      const destDir = target.getCwd();
      if (paths.length === 0 || destDir === "") return;
      e.preventDefault();
      void transferBetweenPanes(actionContext, e.key === "F5" ? "copy" : "move", paths, destDir, () => [source, target]);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [activePane, actionContext]);

  const activePath = panePaths[activePane] ?? "";
  const folderViews = appState?.folderViews;
  const shownMode = activePath !== "" ? resolveFolderView(folderViews, activePath, viewDefaults(prefs)).viewMode : prefs.viewMode;

  const onNextViewMode = () => {
    const next = nextViewMode(shownMode);
    if (activePath === "") {
      applyPrefs({ viewMode: next });
      return;
    }
    folderViewSet(activePath, { viewMode: next, sortBy: null, sortDir: null, groupBy: null }).then(adopt, (e) => {
      const err = ApiError.wrap(e);
      setNote(errorText(err.code, err.message));
    });
  };

  const onSyncApplied = (report: { done: number; failed: number }, left: string, right: string) => {
    openDialogs({ sync: false });
    setNote(translate("sync.done", { done: report.done, fail: report.failed }));
    for (const pane of registry.current.values()) {
      const cwd = pane.getCwd();
      if (samePath(cwd, left) || samePath(cwd, right)) pane.refresh();
    }
  };

  const onTemplateCreated = (_path: string, name: string) => {
    setNote(translate("tpl.created", { name }));
    const paneId = dialogs.template?.paneId;
    openDialogs({ template: null });
    if (paneId !== undefined) registry.current.get(paneId)?.refresh();
  };

  // The settings' update check: an update found opens the update dialog again.
  const checkForUpdate = async () => {
    const result = await monitor.checkNow();
    if (result.status === "available") openDialogs({ updateDismissed: false });
    return result;
  };

  // ---- what each pane is given ----

  const quickLaunch = useMemo(
    () => launchers.filter((l) => l.enabled && l.available).map(({ id, name, scope }) => ({ id, name, scope })),
    [launchers],
  );
  const sideGroups = useMemo(() => (appState?.sideGroups ?? []).map(({ id, name }) => ({ id, name })), [appState]);
  const favorites = appState?.favorites ?? NONE;
  const colorRules = appState?.colorRules ?? NONE;
  const shortcuts = appState?.shortcuts ?? NO_SHORTCUTS;

  const paneCount = paneCountOf(layout);
  const panes = Array.from({ length: paneCount }, (_, paneId) => (
    <FilePane
      key={paneId}
      paneId={paneId}
      initialPath={panePaths[paneId] ?? ""}
      prefs={prefs}
      lang={lang}
      favorites={favorites}
      active={paneId === activePane}
      onActivate={() => setActivePane(paneId)}
      onCwdChanged={onCwdChanged}
      onStats={onStats}
      onNote={setNote}
      onDropPaths={onDropPaths}
      registerApi={registerApi}
      quickLaunch={quickLaunch}
      colorRules={colorRules}
      shortcuts={shortcuts}
      sideGroups={sideGroups}
      folderViews={folderViews ?? NO_FOLDER_VIEWS}
      onStateChanged={adopt}
      nativeShell={nativeShell}
    />
  ));

  return (
    <main className="app" onClick={() => setLayoutMenu(null)} onContextMenu={(e) => e.preventDefault()}>
      <TitleBar
        title={PRODUCT_NAME}
        lang={lang}
        maximized={maximized}
        onMinimize={() => void appWindow.minimize().catch(ignore)}
        onMaximize={() => void appWindow.toggleMaximize().catch(ignore)}
        onClose={() => void appWindow.close().catch(ignore)}
      />
      {view === "browser" ? (
        <>
          <MainToolbar
            layout={layout}
            showHidden={prefs.showHidden}
            viewMode={shownMode}
            onLayoutMenu={(at) => setLayoutMenu((open) => (open ? null : at))}
            onToggleHidden={() => applyPrefs({ showHidden: !live.current.prefs.showHidden })}
            onNextViewMode={onNextViewMode}
            onSync={() => openDialogs({ sync: true })}
          />
          {layoutMenu && <LayoutMenu at={layoutMenu} layout={layout} onChoose={chooseLayout} />}
          <div className="body">
            <Sidebar
              drives={drives}
              state={appState}
              activePath={activePath}
              activePane={() => registry.current.get(live.current.activePane)}
              onNavigate={navigateActive}
              onSettings={() => setView("settings")}
              onState={adopt}
              onNote={setNote}
              onDialogs={openDialogs}
            />
            <div className={`panes layout-${layout}`}>{panes}</div>
          </div>
        </>
      ) : (
        <SettingsPage
          prefs={prefs}
          onPrefs={applyPrefs}
          onBack={() => setView("browser")}
          state={appState}
          onState={adopt}
          version={version}
          about={{ statusText: updateStatusText(update.state), checking: update.checking, onCheck: checkForUpdate }}
          ql={{ items: launchers, reload: refreshLaunchers }}
        />
      )}
      <StatusBar
        stats={paneStats[activePane]}
        update={update.state}
        updateDismissed={dialogs.updateDismissed}
        note={note}
        onUpdate={() => openDialogs({ updateDismissed: false })}
        onLedger={() => openDialogs({ ledger: true })}
      />
      <AppDialogs
        dialogs={dialogs}
        onDialogs={openDialogs}
        state={appState}
        onState={adopt}
        onNote={setNote}
        updates={monitor}
        onSyncApplied={onSyncApplied}
        onTemplateCreated={onTemplateCreated}
        panePaths={panePaths}
        activePane={activePane}
      />
    </main>
  );
}
