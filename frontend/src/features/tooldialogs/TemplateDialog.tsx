// Creates a new file in a folder from one of the user's template files, shown as cards.
import { useEffect, useRef, useState } from "react";
import { openPath, type ApiError } from "../../api";
import { templateCreate, templateList } from "../../api/commands";
import type { TemplateList } from "../../api/types";
import { FileIcon } from "../../components/icons";
import { ModalDialog } from "../../components/ModalDialog";
import { translate } from "../../i18n/translate";
import { failureText, formatSize } from "../../utils/format";
import { baseName } from "../../utils/paths";

export interface TemplateDialogProps {
  /** The folder the new file goes into. */
  readonly dir: string;
  readonly onClose: () => void;
  /** With the new file's path and the template's name. */
  readonly onCreated: (path: string, name: string) => void;
}

const NO_TEMPLATES: TemplateList = { dir: "", items: [] };

export function TemplateDialog({ dir, onClose, onCreated }: TemplateDialogProps) {
  const [list, setList] = useState<TemplateList | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const creating = useRef(false);

  useEffect(() => {
    let current = true;
    setList(null);
    setError("");
    templateList().then(
      (answer) => {
        if (current) setList(answer);
      },
      (e) => {
        if (!current) return;
        setError(failureText(e));
        setList(NO_TEMPLATES);
      },
    );
    return () => {
      current = false;
    };
  }, []);

  const create = async (name: string) => {
    if (creating.current) return;
    creating.current = true;
    setBusy(true);
    try {
      const path = await templateCreate(dir, name);
      onCreated(path, name);
      onClose();
    } catch (e) {
      // The shared text for this code speaks of connections; here it is the template's name.
      setError((e as ApiError).code === "invalidName" ? translate("tpl.invalidName") : failureText(e));
    } finally {
      creating.current = false;
      setBusy(false);
    }
  };

  const templatesDir = list?.dir ?? "";
  // A failure to open the folder is not shown: the dialog has nothing to offer instead.
  const openFolder = () => {
    if (templatesDir !== "") openPath(templatesDir, true).catch(() => {});
  };

  return (
    <ModalDialog className="dlg dlg-tpl" open onClose={onClose}>
      <header className="dlg-head">
        <div className="tpl-head-text">
          <span className="dlg-title">{translate("tpl.title")}</span>
          <span className="tpl-sub" title={dir}>
            {translate("tpl.targetDir", { dir: baseName(dir) })}
          </span>
        </div>
      </header>
      <div className="dlg-body">
        {list === null ? (
          <div className="tpl-grid" aria-busy="true" />
        ) : list.items.length === 0 ? (
          <div className="tpl-empty">
            <span className="tpl-empty-ico">
              <FileIcon size={22} />
            </span>
            <span className="tpl-empty-text">{translate("tpl.empty")}</span>
            {templatesDir !== "" && (
              <button type="button" className="btn btn-primary" onClick={openFolder}>
                {translate("tpl.openFolder")}
              </button>
            )}
          </div>
        ) : (
          <div className="tpl-grid">
            {list.items.map((t) => (
              <button
                key={t.name}
                type="button"
                className="tpl-card"
                title={t.name}
                disabled={busy}
                onClick={() => void create(t.name)}
              >
                <span className="tpl-ico">
                  <FileIcon size={18} />
                </span>
                <span className="tpl-meta">
                  <span className="tpl-name">{t.name}</span>
                  <span className="tpl-size">{formatSize(t.size)}</span>
                </span>
              </button>
            ))}
          </div>
        )}
        {error !== "" && <div className="dlg-error">{error}</div>}
      </div>
      <div className="tpl-foot">
        <span className="tpl-hint">{translate("tpl.hintShort")}</span>
        <button type="button" className="btn" onClick={openFolder}>
          {translate("tpl.openFolder")}
        </button>
      </div>
    </ModalDialog>
  );
}
