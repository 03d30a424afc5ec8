// Confirming that the whole shelf is emptied.
import { shelfClear } from "../../api/commands";
import type { AppState } from "../../api/types";
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import { failureText } from "../../utils/format";
import { DialogActions, DialogHead, DialogNote } from "../../components/DialogParts";

export interface ShelfClearDialogProps {
  readonly open: boolean;
  /** How many items the shelf holds. */
  readonly count: number;
  readonly onClose: () => void;
  readonly onState: (state: AppState) => void;
  readonly onNote: (text: string) => void;
}

export function ShelfClearDialog({ open, count, onClose, onState, onNote }: ShelfClearDialogProps) {
  const clear = () => {
    onClose();
    shelfClear().then(
      (state) => {
        onState(state);
        onNote(translate("shelf.clear"));
      },
      (e) => onNote(failureText(e)),
    );
  };
  return (
    <ModalDialog className="dlg" open={open} onClose={onClose}>
      {open && (
        <>
          <DialogHead title={translate("shelf.clearTitle")} />
          <div className="dlg-body">
            <DialogNote>{translate("shelf.clearConfirm", { count })}</DialogNote>
          </div>
          <DialogActions
            actions={[
              { label: translate("batch.cancel"), onClick: onClose },
              { label: translate("shelf.confirmClear"), onClick: clear, primary: true },
            ]}
          />
        </>
      )}
    </ModalDialog>
  );
}
