// Creating, renaming and deleting a sidebar group.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { sideGroupAdd, sideGroupRemove, sideGroupRename } from "../../api/commands";
import type { AppState } from "../../api/types";
import type { DialogState } from "../../stores/dialogState";
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import { failureText } from "../../utils/format";
import { DialogActions, DialogHead, DialogNote } from "../../components/DialogParts";

export interface SideGroupDialogProps {
  readonly request: DialogState["sideGroup"];
  readonly onClose: () => void;
  readonly onState: (state: AppState) => void;
  readonly onNote: (text: string) => void;
}

export function SideGroupDialog({ request, onClose, onState, onNote }: SideGroupDialogProps) {
  const [name, setName] = useState(request?.name ?? "");
  const field = useRef<HTMLInputElement>(null);
  // A new request sets the field while rendering, so the dialog's first frame shows the group's
  // name; set in an effect, it would be drawn empty first.
  const [named, setNamed] = useState(request);
  if (named !== request) {
    setNamed(request);
    setName(request?.name ?? "");
  }

  useEffect(() => {
    if (!request || request.mode === "delete") return;
    // After the dialog has been shown: a field inside a closed dialog cannot take focus.
    const timer = setTimeout(() => field.current?.focus());
    return () => clearTimeout(timer);
  }, [request]);

  const submit = () => {
    if (!request) return;
    const pending =
      request.mode === "create"
        ? sideGroupAdd(name)
        : request.mode === "rename"
          ? sideGroupRename(request.id, name)
          : sideGroupRemove(request.id);
    pending.then(
      (state) => {
        onClose();
        onState(state);
      },
      // The dialog stays with the typed name, so that it can be corrected.
      (e) => onNote(failureText(e)),
    );
  };

  const onFieldKey = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      submit();
    }
  };

  const cancel = { label: translate("batch.cancel"), onClick: onClose };
  return (
    <ModalDialog className="dlg" open={request !== null} onClose={onClose}>
      {request && (
        <>
          {request.mode === "delete" ? (
            <>
              <DialogHead title={translate("group.deleteConfirm", { name: request.name })} />
              <div className="dlg-body">
                <DialogNote>{translate("group.deleteNote")}</DialogNote>
              </div>
              <DialogActions
                actions={[cancel, { label: translate("common.delete"), onClick: submit, primary: true }]}
              />
            </>
          ) : (
            <>
              <DialogHead title={translate(request.mode === "create" ? "group.create" : "group.rename")} />
              <div className="dlg-body">
                <label className="dlg-field">
                  {translate("group.name")}
                  <input
                    ref={field}
                    className="text-input"
                    value={name}
                    onChange={(e) => setName(e.target.value)}
                    onKeyDown={onFieldKey}
                  />
                </label>
              </div>
              <DialogActions actions={[cancel, { label: translate("common.save"), onClick: submit, primary: true }]} />
            </>
          )}
        </>
      )}
    </ModalDialog>
  );
}
