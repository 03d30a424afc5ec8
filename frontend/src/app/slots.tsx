// The regions of the main window, each bound to the slice of the workspace it shows, so that
// a change re-renders only the regions that draw it.
import { useMemo } from "react";
import { stateGet } from "../api";
import { appWindow } from "../api/window";
import { AppDialogs } from "./AppDialogs";
import { RegionBoundary } from "../components/RegionBoundary";
import { FilePane } from "../features/pane/FilePane";
import { SettingsPage } from "../features/settings/SettingsPage";
import { Sidebar } from "../features/sidebar/Sidebar";
import { StatusBar } from "../features/statusbar/StatusBar";
import { TitleBar } from "../features/titlebar/TitleBar";
import { LayoutMenu } from "../features/toolbar/LayoutMenu";
import { MainToolbar } from "../features/toolbar/MainToolbar";
import { PRODUCT_NAME } from "../i18n/fixedTexts";
import { translate } from "../i18n/translate";
import { useLanguage } from "../stores/LanguageStore";
import { useUpdateSnapshot, type UpdateMonitor } from "../stores/UpdateMonitor";
import { applyPrefs } from "../stores/preferences";
import { activePathOf, useWorkspace, useWorkspaceStore } from "../stores/workspace";
import { updateStatusText } from "../utils/format";
import type { DragPayload } from "../utils/dragDrop";
import { paneCountOf } from "../utils/layout";
import { dropOnPane } from "../actions/dropOnPane";
import { syncApplied } from "../actions/folderSync";
import { templateCreated } from "../actions/newFromTemplate";
import { refreshLaunchers } from "./lifecycle";

const ignore = () => {};

export function TitleSlot() {
  const lang = useLanguage();
  const maximized = useWorkspace((s) => s.maximized);
  return (
    <TitleBar
      title={PRODUCT_NAME}
      lang={lang}
      maximized={maximized}
      onMinimize={() => void appWindow.minimize().catch(ignore)}
      onMaximize={() => void appWindow.toggleMaximize().catch(ignore)}
      onClose={() => void appWindow.close().catch(ignore)}
    />
  );
}

export function ToolbarSlot() {
  const store = useWorkspaceStore();
  const layout = useWorkspace((s) => s.layout);
  const at = useWorkspace((s) => s.layoutMenu);
  return (
    <>
      <MainToolbar />
      {at && <LayoutMenu at={at} layout={layout} onChoose={store.chooseLayout} />}
    </>
  );
}

export function SidebarSlot() {
  const store = useWorkspaceStore();
  const drives = useWorkspace((s) => s.drives);
  const appState = useWorkspace((s) => s.appState);
  const activePath = useWorkspace(activePathOf);
  return (
    <RegionBoundary
      region="sidebar"
      className="sidebar"
      refetch={() => stateGet().then(store.adopt)}
      extraAction={{ label: translate("nav.settings"), onClick: () => store.showPage("settings") }}
    >
      <Sidebar
        drives={drives}
        state={appState}
        activePath={activePath}
        activePane={store.activePaneApi}
        onNavigate={(path) => store.activePaneApi()?.navigate(path)}
        onSettings={() => store.showPage("settings")}
        onState={store.adopt}
        onNote={store.note}
        onDialogs={store.openDialogs}
      />
    </RegionBoundary>
  );
}

export function PanesSlot() {
  const store = useWorkspaceStore();
  const layout = useWorkspace((s) => s.layout);
  const onDropPaths = useMemo(
    () => (destDir: string, payload: DragPayload, paneId: number) => void dropOnPane(store, destDir, payload, paneId),
    [store],
  );
  const panes = Array.from({ length: paneCountOf(layout) }, (_, paneId) => (
    <RegionBoundary key={paneId} region={`pane ${paneId}`} className="pane">
      <FilePane paneId={paneId} onDropPaths={onDropPaths} />
    </RegionBoundary>
  ));
  return <div className={`panes layout-${layout}`}>{panes}</div>;
}

export function SettingsSlot({ monitor }: { monitor: UpdateMonitor }) {
  const store = useWorkspaceStore();
  const prefs = useWorkspace((s) => s.prefs);
  const appState = useWorkspace((s) => s.appState);
  const version = useWorkspace((s) => s.version);
  const launchers = useWorkspace((s) => s.launchers);
  const update = useUpdateSnapshot(monitor);
  return (
    <RegionBoundary region="settings" className="settings">
      <SettingsPage
        prefs={prefs}
        onPrefs={(patch) => applyPrefs(store, patch)}
        onBack={() => store.showPage("browser")}
        state={appState}
        onState={store.adopt}
        version={version}
        about={{
          statusText: updateStatusText(update.state),
          checking: update.checking,
          onCheck: async () => {
            const result = await monitor.checkNow();
            if (result.status === "available") store.openDialogs({ updateDismissed: false });
            return result;
          },
        }}
        ql={{ items: launchers, reload: () => refreshLaunchers(store) }}
      />
    </RegionBoundary>
  );
}

export function StatusSlot({ monitor }: { monitor: UpdateMonitor }) {
  const store = useWorkspaceStore();
  const stats = useWorkspace((s) => s.paneStats[s.activePane]);
  const dismissed = useWorkspace((s) => s.dialogs.updateDismissed);
  const note = useWorkspace((s) => s.note);
  const update = useUpdateSnapshot(monitor);
  return (
    <StatusBar
      stats={stats}
      update={update.state}
      updateDismissed={dismissed}
      note={note}
      onUpdate={() => store.openDialogs({ updateDismissed: false })}
      onLedger={() => store.openDialogs({ ledger: true })}
    />
  );
}

export function DialogsSlot({ monitor }: { monitor: UpdateMonitor }) {
  const store = useWorkspaceStore();
  const dialogs = useWorkspace((s) => s.dialogs);
  const appState = useWorkspace((s) => s.appState);
  const panePaths = useWorkspace((s) => s.panePaths);
  const activePane = useWorkspace((s) => s.activePane);
  return (
    <RegionBoundary region="dialogs">
      <AppDialogs
        dialogs={dialogs}
        onDialogs={store.openDialogs}
        state={appState}
        onState={store.adopt}
        onNote={store.note}
        updates={monitor}
        onSyncApplied={(report, left, right) => syncApplied(store, report, left, right)}
        onTemplateCreated={(_path, name) => templateCreated(store, name)}
        panePaths={panePaths}
        activePane={activePane}
      />
    </RegionBoundary>
  );
}
