import { useState, type FormEvent } from "react";
import type { AppState, ViewPrefs, ViewPreset } from "../../api/types";
import { presetAdd, presetRemove, presetRename } from "../../api/commands";
import { DialogForm } from "../../components/DialogParts";
import { ModalDialog } from "../../components/ModalDialog";
import { translate, translateKey } from "../../i18n/translate";
import type { ApiError } from "../../api";
import { Card, Note, Row, Seg, Switch, refusal } from "./controls";
import { COLUMN_SWITCHES, DEFAULT_COLUMNS, groupingOf, prefsOfPreset, presetFromPrefs, toggleColumn } from "./logic";

export interface ViewSettingsProps {
  readonly prefs: ViewPrefs;
  readonly presets: readonly ViewPreset[];
  readonly onPrefs: (patch: Partial<ViewPrefs>) => void;
  readonly onState: (state: AppState) => void;
}

const GROUPINGS = ["none", "kind", "date", "ext"] as const;

/** The name dialog of a preset: saving a new one, or renaming `id`. */
type NameDialog = { readonly mode: "save" | "rename"; readonly id: string; readonly name: string };

/** The most characters a preset name has once trimmed, as the back end counts them. */
const NAME_MAX = 40;

/**
 * The text of a refused save or rename. The back end checks the name before the view settings
 * and answers both with the same code, so the preset's own words are given only where the name
 * itself fails; a refused view setting (a hand-edited view mode, say) shows the refusal.
 */
function presetRefusal(err: unknown, name: string): string {
  const chars = [...name.trim()].length;
  const nameFails = (err as ApiError).code === "invalidEntry" && (chars === 0 || chars > NAME_MAX);
  return nameFails ? translate("view.presetNameInvalid") : refusal(err);
}

export function ViewSettings({ prefs, presets, onPrefs, onState }: ViewSettingsProps) {
  const [error, setError] = useState("");
  const [dialog, setDialog] = useState<NameDialog | null>(null);

  const toggle = (column: string) => {
    const next = toggleColumn(prefs.columns, column);
    if (next) onPrefs({ columns: next });
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!dialog) return;
    try {
      const state =
        dialog.mode === "save"
          ? await presetAdd(dialog.name.trim(), presetFromPrefs(prefs))
          : await presetRename(dialog.id, dialog.name);
      setDialog(null);
      setError("");
      onState(state);
    } catch (err) {
      setError(presetRefusal(err, dialog.name));
    }
  };

  const remove = async (id: string) => {
    try {
      onState(await presetRemove(id));
      setError("");
    } catch (err) {
      setError(refusal(err));
    }
  };

  // An empty stored list shows the default columns, so the switches show those as on.
  const columns = prefs.columns.length > 0 ? prefs.columns : DEFAULT_COLUMNS;
  return (
    <Card title={translate("settings.group.view")}>
      <Row label={translate("view.groupBy")}>
        <Seg
          label={translate("view.groupBy")}
          chosen={groupingOf(prefs.groupBy)}
          onChoose={(groupBy) => onPrefs({ groupBy })}
          options={GROUPINGS.map((g) => ({ value: g, label: translateKey(`view.group.${g}`) }))}
        />
      </Row>
      <Row label={translate("view.columnsList")} valueClass="view-cols">
        {COLUMN_SWITCHES.map(({ column, labelKey }) => (
          <Switch
            key={column}
            on={columns.includes(column)}
            text={translate(labelKey)}
            onToggle={() => toggle(column)}
          />
        ))}
      </Row>
      <Note text={translate("view.columnsHint")} />
      <Row label={translate("view.presets")}>
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => {
            setError("");
            setDialog({ mode: "save", id: "", name: prefs.viewMode });
          }}
        >
          {translate("view.presetSave")}
        </button>
      </Row>
      {presets.map((p) => (
        <div key={p.id} className="set-row sc-row">
          <span className="set-label">
            {p.name} <span className="ql-badge">{translateKey(`view.group.${groupingOf(p.groupBy)}`)}</span>
          </span>
          <span className="set-value">
            <button
              type="button"
              className="btn"
              onClick={() => {
                setError("");
                onPrefs(prefsOfPreset(p));
              }}
            >
              {translate("view.presetApply")}
            </button>
            <button
              type="button"
              className="btn"
              onClick={() => {
                setError("");
                setDialog({ mode: "rename", id: p.id, name: p.name });
              }}
            >
              {translate("common.edit")}
            </button>
            <button type="button" className="btn btn-danger" onClick={() => void remove(p.id)}>
              {translate("common.delete")}
            </button>
          </span>
        </div>
      ))}
      {presets.length === 0 && <Note text={translate("view.presetsEmpty")} />}
      <Note text={error} error />
      <ModalDialog className="dlg" open={dialog !== null} onClose={() => setDialog(null)}>
        {dialog && (
          <DialogForm
            title={translate(dialog.mode === "save" ? "view.presetSave" : "view.presetRename")}
            error={error}
            onCancel={() => setDialog(null)}
            onSubmit={(e) => void submit(e)}
          >
            <label className="dlg-field">
              {translate("view.presetName")}
              <input
                className="text-input"
                autoFocus
                // The name given is a suggestion: typing replaces it.
                onFocus={(e) => e.currentTarget.select()}
                value={dialog.name}
                onChange={(e) => setDialog({ ...dialog, name: e.target.value })}
              />
            </label>
          </DialogForm>
        )}
      </ModalDialog>
    </Card>
  );
}
