// Compares two local folder trees and makes them agree one way or both ways: a scan shows the
// back end's plan, and Apply (after a confirmation when anything is deleted) carries it out.
import { useRef, useState } from "react";
import { syncApply, syncPreview } from "../../api/commands";
import type { SyncArgs, SyncDirection, SyncPlan, SyncReport } from "../../api/types";
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import { failureText } from "../../utils/format";
import { DialogActions, DialogHead, DialogNote } from "../../components/DialogParts";
import { PREVIEW_ROWS, PreviewMore } from "../../components/previewRows";

export const SYNC_DIRECTIONS: readonly SyncDirection[] = ["ltr", "rtl", "both"];

export interface SyncDialogProps {
  readonly initLeft: string;
  readonly initRight: string;
  readonly onClose: () => void;
  /** After a successful apply, with the folders of the plan on show. */
  readonly onApplied: (report: SyncReport, left: string, right: string) => void;
}

export function SyncDialog({ initLeft, initRight, onClose, onApplied }: SyncDialogProps) {
  const [left, setLeft] = useState(initLeft);
  const [right, setRight] = useState(initRight);
  const [direction, setDirection] = useState<SyncDirection>("ltr");
  const [deleteExtras, setDeleteExtras] = useState(false);
  const [plan, setPlan] = useState<SyncPlan | null>(null);
  const [note, setNote] = useState("");
  const [scanning, setScanning] = useState(false);
  const [applying, setApplying] = useState(false);
  const [confirming, setConfirming] = useState(false);
  // Set at once, ahead of the re-render, so that a double click cannot start a second call.
  const running = useRef(false);
  // Counts the edits, so that a scan answered after one is not shown as the plan of the new form.
  const edits = useRef(0);

  const args: SyncArgs = { left, right, direction, deleteExtras };
  // Apply carries out what the shown plan says, so any edit drops it.
  const edit = (change: () => void) => {
    change();
    edits.current++;
    setPlan(null);
  };

  const scan = async () => {
    if (running.current) return;
    running.current = true;
    setScanning(true);
    setNote("");
    setPlan(null);
    const asked = edits.current;
    try {
      const answer = await syncPreview(args);
      if (asked === edits.current) setPlan(answer);
    } catch (e) {
      if (asked === edits.current) setNote(failureText(e));
    } finally {
      running.current = false;
      setScanning(false);
    }
  };

  const apply = async () => {
    if (!plan || running.current) return;
    running.current = true;
    setConfirming(false);
    setApplying(true);
    setNote("");
    try {
      const report = await syncApply(args);
      onApplied(report, plan.left, plan.right);
    } catch (e) {
      setNote(failureText(e));
    } finally {
      running.current = false;
      setApplying(false);
    }
  };

  const deletions = plan ? plan.deleteL + plan.deleteR : 0;
  const onApply = () => {
    if (deletions > 0) setConfirming(true);
    else void apply();
  };

  const busy = scanning || applying;
  const canScan = !busy && left.trim() !== "" && right.trim() !== "";
  const canApply = plan !== null && !plan.truncated && plan.ops.length > 0 && !applying;
  const cancel = translate("sync.cancel");
  return (
    <>
      <ModalDialog className="dlg dlg-wide" open onClose={onClose}>
        <DialogHead title={translate("sync.title")} button={{ label: cancel, onClick: onClose }} />
        <div className="dlg-body batch sync">
          <div className="sync-form">
            <label className="dlg-field">
              {translate("sync.left")}
              <input
                className="text-input"
                spellCheck={false}
                value={left}
                onChange={(e) => edit(() => setLeft(e.target.value))}
              />
            </label>
            <label className="dlg-field">
              {translate("sync.right")}
              <input
                className="text-input"
                spellCheck={false}
                value={right}
                onChange={(e) => edit(() => setRight(e.target.value))}
              />
            </label>
            <label className="dlg-field">
              {translate("sync.direction")}
              <select
                className="text-input"
                value={direction}
                onChange={(e) => edit(() => setDirection(e.target.value as SyncDirection))}
              >
                {SYNC_DIRECTIONS.map((d) => (
                  <option key={d} value={d}>
                    {translate(`sync.dir.${d}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="sync-mirror">
              <input
                type="checkbox"
                checked={direction !== "both" && deleteExtras}
                disabled={direction === "both"}
                onChange={(e) => edit(() => setDeleteExtras(e.target.checked))}
              />
              {translate("sync.deleteExtras")}
            </label>
            <button type="button" className="btn" disabled={!canScan} onClick={() => void scan()}>
              {translate(scanning ? "sync.scanning" : "sync.scan")}
            </button>
          </div>
          {plan && (
            <>
              <div className="batch-counts">
                {translate("sync.counts", {
                  copyLtr: plan.copyLtr,
                  copyRtl: plan.copyRtl,
                  deleteL: plan.deleteL,
                  deleteR: plan.deleteR,
                  skip: plan.skip,
                  conflict: plan.conflict,
                })}
                {plan.truncated && (
                  <>
                    {" · "}
                    <span className="sync-warn">{translate("sync.truncated")}</span>
                  </>
                )}
              </div>
              {plan.conflict > 0 && <DialogNote>{translate("sync.conflictNote", { count: plan.conflict })}</DialogNote>}
            </>
          )}
          {note !== "" && <div className="batch-note">{note}</div>}
          {plan && plan.ops.length > 0 && (
            <div className="batch-preview">
              <table className="batch-table">
                <thead>
                  <tr>
                    <th>{translate("sync.colOp")}</th>
                    <th>{translate("sync.colPath")}</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {plan.ops.slice(0, PREVIEW_ROWS).map((op, i) => (
                    <tr key={i}>
                      <td>
                        <span className={`badge sync-op-${op.action}`}>{translate(`sync.act.${op.action}`)}</span>
                      </td>
                      <td className="batch-cell" title={op.rel}>
                        {op.rel}
                      </td>
                      <td className="sync-reason">{translate(`sync.reason.${op.reason}`)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <PreviewMore total={plan.ops.length} />
            </div>
          )}
        </div>
        <DialogActions
          actions={[
            { label: cancel, onClick: onClose },
            {
              label: translate("sync.apply"),
              onClick: onApply,
              primary: true,
              disabled: !canApply,
              title: plan?.truncated ? translate("sync.truncated") : undefined,
            },
          ]}
        />
      </ModalDialog>
      <ModalDialog className="dlg" open={confirming} onClose={() => setConfirming(false)}>
        {confirming && (
          <>
            <DialogHead title={translate("sync.confirmDeleteTitle")} />
            <div className="dlg-body">
              <DialogNote>{translate("sync.confirmDeleteBody", { count: deletions })}</DialogNote>
            </div>
            <DialogActions
              actions={[
                { label: cancel, onClick: () => setConfirming(false) },
                {
                  label: translate("sync.confirmDeleteYes"),
                  onClick: () => void apply(),
                  danger: true,
                  disabled: applying,
                },
              ]}
            />
          </>
        )}
      </ModalDialog>
    </>
  );
}
