// The confirmation a settings card asks before it deletes one of its rows.
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import { DialogActions, DialogHead, type DialogAction } from "../../components/DialogParts";

export interface ConfirmDeleteProps {
  /** The question, or null while nothing is to be deleted. */
  readonly title: string | null;
  /** The last failure of the deletion, shown above the buttons. */
  readonly error: string;
  readonly confirm: DialogAction;
  readonly onCancel: () => void;
}

export function ConfirmDelete({ title, error, confirm, onCancel }: ConfirmDeleteProps) {
  return (
    <ModalDialog className="dlg" open={title !== null} onClose={onCancel}>
      {title !== null && (
        <>
          <DialogHead title={title} />
          <div className="dlg-body">{error !== "" && <p className="dlg-error">{error}</p>}</div>
          <DialogActions actions={[{ label: translate("batch.cancel"), onClick: onCancel }, confirm]} />
        </>
      )}
    </ModalDialog>
  );
}
