// The text preview of a file: its first 16 KB, or a note when it is binary.
import { useEffect, useRef, useState } from "react";
import { preview } from "../../api";
import type { TextHead } from "../../api/types";
import type { DialogState } from "../../stores/dialogState";
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import { failureText } from "../../utils/format";
import { DialogHead, DialogNote } from "../../components/DialogParts";

export interface PreviewDialogProps {
  /** The entry to preview, or null while none is asked for. */
  readonly request: DialogState["preview"];
  readonly onClose: () => void;
  readonly onNote: (text: string) => void;
}

interface Shown extends TextHead {
  readonly name: string;
}

export function PreviewDialog({ request, onClose, onNote }: PreviewDialogProps) {
  const [shown, setShown] = useState<Shown | null>(null);
  const [loading, setLoading] = useState(false);
  // A new request starts a new load; the callbacks may change with every render.
  const latest = useRef({ onClose, onNote });
  latest.current = { onClose, onNote };
  // The dialog's own close, once its request ended, must not end a request that came since:
  // only a close of the dialog on show (Escape, a backdrop click) is the user's.
  const showing = useRef(false);
  showing.current = shown !== null;

  useEffect(() => {
    if (!request) {
      setShown(null);
      setLoading(false);
      return;
    }
    let current = true;
    setShown({ name: request.name, text: "", truncated: false, binary: false });
    setLoading(true);
    preview(request.path).then(
      (head) => {
        if (!current) return;
        setShown({ name: request.name, text: head.text, truncated: head.truncated, binary: head.binary });
        setLoading(false);
      },
      (e) => {
        if (!current) return;
        setLoading(false);
        latest.current.onNote(failureText(e));
        latest.current.onClose();
      },
    );
    return () => {
      current = false;
    };
  }, [request]);

  return (
    <ModalDialog className="dlg" open={shown !== null} onClose={() => showing.current && onClose()}>
      {shown && (
        <>
          <DialogHead
            title={translate("preview.title", { name: shown.name })}
            button={{ label: translate("preview.close"), onClick: onClose }}
          />
          <div className="dlg-body">
            {loading ? (
              <DialogNote>…</DialogNote>
            ) : shown.binary ? (
              <DialogNote>{translate("preview.binary")}</DialogNote>
            ) : (
              <pre className="preview-pre">
                {shown.text}
                {shown.truncated && translate("preview.more")}
              </pre>
            )}
          </div>
        </>
      )}
    </ModalDialog>
  );
}
