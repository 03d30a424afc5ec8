// Asks before entries go to the trash; nothing is deleted for good from here.
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import { baseName } from "../../utils/paths";

export interface DeleteConfirmDialogProps {
  /** The entries waiting for the answer, or null while nothing is asked. */
  readonly paths: readonly string[] | null;
  readonly onCancel: () => void;
  readonly onConfirm: () => void;
}

export function DeleteConfirmDialog({ paths, onCancel, onConfirm }: DeleteConfirmDialogProps) {
  const open = paths !== null && paths.length > 0;
  return (
    <ModalDialog className="dlg" open={open} onClose={onCancel}>
      <div className="dlg-head">
        <div className="dlg-title">{translate("common.delete")}</div>
      </div>
      <div className="dlg-body">
        <div className="dlg-note">{open ? translate("ctx.deleteConfirm", { name: baseName(paths[0]) }) : ""}</div>
      </div>
      <div className="dlg-actions">
        <button type="button" className="btn" onClick={onCancel}>
          {translate("common.cancel")}
        </button>
        <button type="button" className="btn btn-danger" onClick={onConfirm}>
          {translate("common.delete")}
        </button>
      </div>
    </ModalDialog>
  );
}
