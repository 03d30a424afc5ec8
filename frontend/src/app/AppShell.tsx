// The root view of the main window: title bar, toolbar, sidebar and panes (or the settings
// page), status bar and dialogs, over one workspace store that outlives every pane.
import { useState } from "react";
import { RegionBoundary } from "../components/RegionBoundary";
import { updateBackend } from "../api/update";
import { useLanguage } from "../stores/LanguageStore";
import { UpdateMonitor } from "../stores/UpdateMonitor";
import { useWorkspace, WorkspaceProvider, WorkspaceStore } from "../stores/workspace";
import { startedWorkspace, useWorkspaceLife, type StartRead, type StartReads } from "./lifecycle";
import { DialogsSlot, PanesSlot, SettingsSlot, SidebarSlot, StatusSlot, TitleSlot, ToolbarSlot } from "./slots";

/** Start-up's reads as the window is first drawn, with both answers when they are in by then. */
export interface ShellStart {
  readonly reads: StartReads;
  readonly answered: StartRead | null;
}

export function AppShell({ start }: { start?: ShellStart }) {
  const [store] = useState(() => (start?.answered ? startedWorkspace(start.answered) : new WorkspaceStore()));
  const [monitor] = useState(() => new UpdateMonitor(updateBackend()));
  return (
    <WorkspaceProvider store={store}>
      <Window store={store} monitor={monitor} reads={start?.reads} />
    </WorkspaceProvider>
  );
}

function Window({ store, monitor, reads }: { store: WorkspaceStore; monitor: UpdateMonitor; reads?: StartReads }) {
  useWorkspaceLife(store, monitor, reads);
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
