// An offered update, its download and its installation. It cannot be dismissed by Escape or
// the backdrop; Later puts it off until a newer version is offered.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { DialogState } from "../../stores/dialogState";
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import type { UpdateMonitor, UpdateState } from "../../stores/UpdateMonitor";
import type { ApiError } from "../../api/ApiError";
import { DialogActions, DialogHead } from "../../components/DialogParts";
import { dismissal, offersNewVersion, updateDialogOpen } from "./updateVisibility";

export interface UpdateDialogProps {
  readonly monitor: UpdateMonitor;
  readonly dismissed: boolean;
  readonly dismissedVersion: string | null;
  readonly onDialogs: (patch: Partial<DialogState>) => void;
  readonly onNote: (text: string) => void;
}

function titleOf(state: UpdateState, installError: string | null): string {
  switch (state.phase) {
    case "downloading":
      return translate("update.downloading", { percent: Math.round(state.percent ?? 0) });
    case "ready":
      // The failed install used the package up: the update is to be downloaded again.
      if (installError !== null) return translate("update.available", { version: state.version ?? "" });
      return translate("update.ready");
    default:
      return translate("update.available", { version: state.version ?? "" });
  }
}

function Progress({ percent }: { percent: number }) {
  const width = Math.min(100, Math.max(0, percent));
  return (
    <div
      className="up-progress"
      role="progressbar"
      aria-valuenow={Math.round(percent)}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <div className="up-progress-fill" style={{ width: `${width}%` }} />
    </div>
  );
}

export function UpdateDialog({ monitor, dismissed, dismissedVersion, onDialogs, onNote }: UpdateDialogProps) {
  const { state, installError } = useSyncExternalStore(monitor.subscribe, monitor.snapshot, monitor.snapshot);
  const open = updateDialogOpen(state, dismissed);
  // The close that follows the phase leaving the shown ones reads the last state it had.
  const shownState = useRef(state);
  if (open) shownState.current = state;

  useEffect(() => {
    if (dismissed && offersNewVersion(state, dismissedVersion)) onDialogs({ updateDismissed: false });
  }, [state, dismissed, dismissedVersion, onDialogs]);

  const later = () => onDialogs(dismissal(shownState.current, dismissedVersion));
  // The back end fails these commands with a text, which the error's message carries.
  const accept = () => monitor.acceptUpdate().catch((e: ApiError) => onNote(e.message));
  const install = () => monitor.install().catch((e: ApiError) => onNote(e.message));
  const downloadAgain = () => monitor.downloadAgain().catch((e: ApiError) => onNote(e.message));
  const laterAction = { label: translate("update.later"), onClick: later };

  const shown = shownState.current;
  return (
    <ModalDialog className="dlg" open={open} onClose={later} dismissible={false}>
      {open && shown && (
        <>
          <DialogHead title={titleOf(shown, installError)} button={laterAction} />
          <div className="dlg-body">
            {shown.phase === "ready" && installError !== null && (
              <div className="dlg-note dlg-error">{translate("update.error", { error: installError })}</div>
            )}
            {shown.phase === "available" && shown.notes ? <pre className="up-notes">{shown.notes}</pre> : null}
            {shown.phase === "downloading" && <Progress percent={shown.percent ?? 0} />}
          </div>
          {shown.phase === "available" && (
            <DialogActions
              actions={[laterAction, { label: translate("update.startDownload"), onClick: accept, primary: true }]}
            />
          )}
          {shown.phase === "ready" && (
            <DialogActions
              actions={[
                laterAction,
                installError === null
                  ? { label: translate("update.install"), onClick: install, primary: true }
                  : { label: translate("update.startDownload"), onClick: downloadAgain, primary: true },
              ]}
            />
          )}
        </>
      )}
    </ModalDialog>
  );
}
