import { useState, type FormEvent } from "react";
import type { AppState, QlItem } from "../../api/types";
import { quickLaunchAdd, quickLaunchRemove, quickLaunchSetEnabled, quickLaunchUpdate } from "../../api/commands";
import { DialogForm } from "../../components/DialogParts";
import { ModalDialog } from "../../components/ModalDialog";
import { ConfirmDelete } from "./ConfirmDelete";
import { translate } from "../../i18n/translate";
import { Card, Note, Seg, Switch, refusal } from "./controls";
import { NEW_LAUNCHER, launcherEditOf, launcherEntry, type LauncherEdit } from "./logic";

export interface QuickLaunchSettingsProps {
  /** The launcher list of the last detection. */
  readonly items: readonly QlItem[];
  /** Detects the launchers again and replaces the list. */
  readonly reload: () => void;
  readonly onState: (state: AppState) => void;
}

export function QuickLaunchSettings({ items, reload, onState }: QuickLaunchSettingsProps) {
  const [error, setError] = useState("");
  const [edit, setEdit] = useState<LauncherEdit | null>(null);
  const [deleting, setDeleting] = useState<QlItem | null>(null);

  /** Runs an edit; true when it was taken, which closes the dialog it came from. */
  const run = async (pending: () => Promise<AppState>): Promise<boolean> => {
    try {
      const state = await pending();
      setError("");
      onState(state);
      reload();
      return true;
    } catch (e) {
      setError(refusal(e));
      return false;
    }
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!edit) return;
    const made = launcherEntry(edit);
    if ("missing" in made) {
      setError(translate(made.missing));
      return;
    }
    const { entry } = made;
    const id = edit.id;
    if (await run(() => (id !== null ? quickLaunchUpdate(id, entry) : quickLaunchAdd(entry)))) setEdit(null);
  };

  const toggle = (item: QlItem) => void run(() => quickLaunchSetEnabled(item.id, !item.enabled));
  const onOff = (item: QlItem) => (
    <Switch
      on={item.enabled}
      label={item.name}
      text={item.enabled ? "ON" : "OFF"}
      disabled={item.builtin && !item.available}
      onToggle={() => toggle(item)}
    />
  );

  const custom = items.filter((i) => !i.builtin);
  return (
    <Card title={translate("settings.group.quickLaunch")}>
      {items
        .filter((i) => i.builtin)
        .map((item) => (
          <div key={item.id} className="set-row ql-row">
            <span className="set-label">
              {item.name} <span className="ql-badge">{translate("ql.builtin")}</span>
              {!item.available && <span className="ql-missing"> {translate("ql.notAvailable")}</span>}
            </span>
            <span className="set-value">{onOff(item)}</span>
          </div>
        ))}
      {custom.map((item) => (
        <div key={item.id} className="set-row ql-row">
          <span className="set-label">
            {item.name}{" "}
            <span className="ql-badge" title={item.program}>
              {translate("ql.custom")}
            </span>
          </span>
          <span className="set-value">
            {onOff(item)}
            <button
              type="button"
              className="btn"
              onClick={() => {
                setError("");
                setEdit(launcherEditOf(item));
              }}
            >
              {translate("common.edit")}
            </button>
            <button
              type="button"
              className="btn btn-danger"
              onClick={() => {
                setError("");
                setDeleting(item);
              }}
            >
              {translate("common.delete")}
            </button>
          </span>
        </div>
      ))}
      {custom.length === 0 && <Note text={translate("ql.empty")} />}
      <div className="set-row">
        <span className="set-label" />
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => {
            setError("");
            setEdit(NEW_LAUNCHER);
          }}
        >
          {translate("ql.add")}
        </button>
      </div>
      <Note text={error} error />

      <ModalDialog className="dlg" open={edit !== null} onClose={() => setEdit(null)}>
        {edit && (
          <DialogForm
            title={translate(edit.id !== null ? "ql.edit" : "ql.add")}
            error={error}
            onCancel={() => setEdit(null)}
            onSubmit={(e) => void save(e)}
          >
            <label className="dlg-field">
              {translate("ql.name")}
              <input
                className="text-input"
                autoFocus
                value={edit.name}
                onChange={(e) => setEdit({ ...edit, name: e.target.value })}
              />
            </label>
            <label className="dlg-field">
              {translate("ql.program")}
              <input
                className="text-input"
                placeholder={translate("ql.programPh")}
                value={edit.program}
                onChange={(e) => setEdit({ ...edit, program: e.target.value })}
              />
            </label>
            <label className="dlg-field">
              {translate("ql.args")}
              <textarea
                className="text-input"
                rows={4}
                placeholder={translate("ql.argsHint")}
                value={edit.args}
                onChange={(e) => setEdit({ ...edit, args: e.target.value })}
              />
            </label>
            <div className="dlg-field">
              {translate("ql.scope")}
              <Seg
                label={translate("ql.scope")}
                chosen={edit.scope}
                onChoose={(scope) => setEdit({ ...edit, scope })}
                options={[
                  { value: "dir", label: translate("ql.scopeDir") },
                  { value: "file", label: translate("ql.scopeFile") },
                  { value: "both", label: translate("ql.scopeBoth") },
                ]}
              />
            </div>
          </DialogForm>
        )}
      </ModalDialog>

      <ConfirmDelete
        title={deleting && translate("ql.deleteConfirm", { name: deleting.name })}
        error={error}
        onCancel={() => setDeleting(null)}
        confirm={{
          label: translate("common.delete"),
          danger: true,
          onClick: async () => {
            if (!deleting) return;
            const id = deleting.id;
            if (await run(() => quickLaunchRemove(id))) setDeleting(null);
          },
        }}
      />
    </Card>
  );
}
