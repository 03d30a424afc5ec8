// The root view of the main window: title bar, toolbar, sidebar and panes (or the settings
// page), status bar and dialogs, over one workspace store that outlives every pane.
import { useState } from "react";
import { RegionBoundary } from "../components/RegionBoundary";
import { updateBackend } from "../api/update";
import { useLanguage } from "../stores/LanguageStore";
import { UpdateMonitor } from "../stores/UpdateMonitor";
import { useWorkspace, WorkspaceProvider, WorkspaceStore } from "../stores/workspace";
import { useWorkspaceLife } from "./lifecycle";
import { DialogsSlot, PanesSlot, SettingsSlot, SidebarSlot, StatusSlot, TitleSlot, ToolbarSlot } from "./slots";

export function AppShell() {
  const [store] = useState(() => new WorkspaceStore());
  const [monitor] = useState(() => new UpdateMonitor(updateBackend()));
  return (
    <WorkspaceProvider store={store}>
      <Window store={store} monitor={monitor} />
    </WorkspaceProvider>
  );
}

function Window({ store, monitor }: { store: WorkspaceStore; monitor: UpdateMonitor }) {
  useWorkspaceLife(store, monitor);
  // Every region draws its texts again in a newly chosen language.
  useLanguage();
  const page = useWorkspace((s) => s.page);
  return (
    <main className="app" onClick={store.closeLayoutMenu} onContextMenu={(e) => e.preventDefault()}>
      <RegionBoundary region="title bar">
        <TitleSlot />
      </RegionBoundary>
      {/* The browser stays while Settings shows, so each pane keeps its history, selection,
          filter and search hits. */}
      <div className="browser" hidden={page !== "browser"}>
        <RegionBoundary region="toolbar">
          <ToolbarSlot />
        </RegionBoundary>
        <div className="body">
          <SidebarSlot />
          <PanesSlot />
        </div>
      </div>
      {page === "settings" && <SettingsSlot monitor={monitor} />}
      <RegionBoundary region="status bar">
        <StatusSlot monitor={monitor} />
      </RegionBoundary>
      <DialogsSlot monitor={monitor} />
    </main>
  );
}
