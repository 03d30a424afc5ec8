// The latest records of the activity log, newest first.
import { useEffect, useState } from "react";
import { stateLog } from "../../api";
import type { ActivityRecord } from "../../api/types";
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import { formatTime } from "../../utils/format";
import { DialogHead, DialogNote } from "../../components/DialogParts";

/** How many records the dialog asks for. */
export const LEDGER_MAX = 50;

export interface LedgerDialogProps {
  /** Set when the log is asked for; the dialog opens once it is read. */
  readonly requested: boolean;
  readonly onClose: () => void;
}

export function LedgerDialog({ requested, onClose }: LedgerDialogProps) {
  const [rows, setRows] = useState<readonly ActivityRecord[] | null>(null);

  useEffect(() => {
    setRows(null);
    if (!requested) return;
    let current = true;
    // A log that cannot be read shows as an empty one.
    const show = (records: readonly ActivityRecord[]) => {
      if (current) setRows(records);
    };
    stateLog(LEDGER_MAX).then(show, () => show([]));
    return () => {
      current = false;
    };
  }, [requested]);

  return (
    <ModalDialog className="dlg dlg-wide" open={rows !== null} onClose={onClose}>
      {rows && (
        <>
          <DialogHead
            title={translate("ledger.title", { count: rows.length })}
            button={{ label: translate("preview.close"), onClick: onClose }}
          />
          <div className="dlg-body">
            {rows.length === 0 ? (
              <DialogNote>{translate("ledger.empty")}</DialogNote>
            ) : (
              <table className="ledger-table">
                <thead>
                  <tr>
                    <th>{translate("ledger.time")}</th>
                    <th>{translate("ledger.section")}</th>
                    <th>{translate("ledger.action")}</th>
                    <th>{translate("ledger.detail")}</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((r, i) => (
                    <tr key={i}>
                      <td className="col-time">{formatTime(r.ts)}</td>
                      <td>
                        <span className="badge">{r.section}</span>
                      </td>
                      <td>{r.action}</td>
                      <td className="ledger-detail" title={r.detail}>
                        {r.detail}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </div>
        </>
      )}
    </ModalDialog>
  );
}
