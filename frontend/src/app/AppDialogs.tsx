// Every dialog that belongs to the main window rather than to a pane, one line each.
import { useRef } from "react";
import type { AppState, RemoteConn } from "../api/types";
import type { DialogState } from "../stores/dialogState";
import type { UpdateMonitor } from "../stores/UpdateMonitor";
import { LedgerDialog } from "../features/dialogs/LedgerDialog";
import { PreviewDialog } from "../features/dialogs/PreviewDialog";
import { ShelfClearDialog } from "../features/dialogs/ShelfClearDialog";
import { SideGroupDialog } from "../features/dialogs/SideGroupDialog";
import { UpdateDialog } from "../features/dialogs/UpdateDialog";
import { RemoteConnectionsDialog } from "../features/remote/RemoteConnectionsDialog";
import { SyncDialog } from "../features/tooldialogs/SyncDialog";
import { syncPairFor } from "../features/tooldialogs/syncPair";
import { TemplateDialog } from "../features/tooldialogs/TemplateDialog";

const NO_CONNS: readonly RemoteConn[] = [];

export interface AppDialogsProps {
  readonly dialogs: DialogState;
  readonly onDialogs: (patch: Partial<DialogState>) => void;
  readonly state: AppState | null;
  readonly onState: (state: AppState) => void;
  readonly onNote: (text: string) => void;
  /** The update state the status bar follows too. */
  readonly updates: UpdateMonitor;
  /** After a folder synchronisation: closes the dialog, notes the counts, refreshes both folders. */
  readonly onSyncApplied: (report: { done: number; failed: number }, left: string, right: string) => void;
  /** After a file was made from a template (`name` is the template's). */
  readonly onTemplateCreated: (path: string, name: string) => void;
  /** Each pane's folder, and which pane is active: where a new sync starts from. */
  readonly panePaths: readonly string[];
  readonly activePane: number;
}

export function AppDialogs(props: AppDialogsProps) {
  const { dialogs, onDialogs, onState, onNote } = props;
  // A connection list answered after other changes of the state lands on the newest state.
  const latestState = useRef(props.state);
  latestState.current = props.state;
  const adoptConns = (remoteConns: RemoteConn[]) => {
    if (latestState.current) onState({ ...latestState.current, remoteConns });
  };
  return (
    <>
      <PreviewDialog request={dialogs.preview} onClose={() => onDialogs({ preview: null })} onNote={onNote} />
      <LedgerDialog requested={dialogs.ledger} onClose={() => onDialogs({ ledger: false })} />
      <SideGroupDialog
        request={dialogs.sideGroup}
        onClose={() => onDialogs({ sideGroup: null })}
        onState={onState}
        onNote={onNote}
      />
      <ShelfClearDialog
        open={dialogs.shelfClear}
        count={props.state?.shelf.length ?? 0}
        onClose={() => onDialogs({ shelfClear: false })}
        onState={onState}
        onNote={onNote}
      />
      <RemoteConnectionsDialog
        open={dialogs.remoteConnections}
        conns={props.state?.remoteConns ?? NO_CONNS}
        onChanged={adoptConns}
        onClose={() => onDialogs({ remoteConnections: false })}
      />
      <UpdateDialog
        monitor={props.updates}
        dismissed={dialogs.updateDismissed}
        dismissedVersion={dialogs.dismissedVersion}
        onDialogs={onDialogs}
        onNote={onNote}
      />
      {dialogs.sync && (
        <SyncDialog
          {...syncPairProps(props.panePaths, props.activePane)}
          onClose={() => onDialogs({ sync: false })}
          onApplied={props.onSyncApplied}
        />
      )}
      {dialogs.template && (
        <TemplateDialog
          dir={dialogs.template.dir}
          onClose={() => onDialogs({ template: null })}
          onCreated={props.onTemplateCreated}
        />
      )}
    </>
  );
}

function syncPairProps(panePaths: readonly string[], active: number) {
  const { left, right } = syncPairFor(panePaths, active);
  return { initLeft: left, initRight: right };
}
