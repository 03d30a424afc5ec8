import { useState, type FormEvent } from "react";
import type { AppState, ColorRule } from "../../api/types";
import { colorAdd, colorMove, colorRemove, colorUpdate } from "../../api/commands";
import { DialogForm } from "../../components/DialogParts";
import { ModalDialog } from "../../components/ModalDialog";
import { ConfirmDelete } from "./ConfirmDelete";
import { SIGNS } from "../../i18n/fixedTexts";
import { translate, translateKey } from "../../i18n/translate";
import { COLOR_RULE_KINDS, RULE_COLORS, kindTakesValue } from "../../utils/colorRules";
import { Card, Note, Seg, refusal } from "./controls";
import { NEW_RULE, kindLabelKey, ruleOf, type RuleEdit } from "./logic";

export interface ColorRuleSettingsProps {
  readonly rules: readonly ColorRule[];
  readonly onState: (state: AppState) => void;
}

/** The delete confirmation's title: the kind's label and, when the rule has one, its value. */
export function deleteTitle(rule: ColorRule): string {
  const value = rule.value !== "" ? ` (${rule.value})` : "";
  return `${translate("common.delete")} — ${translateKey(kindLabelKey(rule.kind))}${value}?`;
}

export function ColorRuleSettings({ rules, onState }: ColorRuleSettingsProps) {
  const [error, setError] = useState("");
  const [edit, setEdit] = useState<RuleEdit | null>(null);
  const [deleting, setDeleting] = useState<ColorRule | null>(null);

  const run = async (pending: () => Promise<AppState>): Promise<boolean> => {
    try {
      const state = await pending();
      setError("");
      onState(state);
      return true;
    } catch (e) {
      setError(refusal(e));
      return false;
    }
  };

  const openEdit = (next: RuleEdit) => {
    setError("");
    setEdit(next);
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!edit) return;
    const rule = ruleOf(edit);
    const id = edit.id;
    if (await run(() => (id !== null ? colorUpdate(id, rule) : colorAdd(rule)))) setEdit(null);
  };

  const addButton = (
    <button type="button" className="btn btn-primary" onClick={() => openEdit(NEW_RULE)}>
      {translate("color.add")}
    </button>
  );

  return (
    <Card title={translate("settings.group.color")}>
      <Note className="color-hint" text={translate("color.hint")} />
      {rules.length === 0 ? (
        <div className="color-empty">
          <Note text={translate("color.empty")} />
          {addButton}
        </div>
      ) : (
        <>
          <ul className="color-list">
            {rules.map((rule, i) => (
              <li key={rule.id} className="color-item">
                <span className={`color-swatch c-${rule.color}`} />
                <span className="color-kind">{translateKey(kindLabelKey(rule.kind))}</span>
                {kindTakesValue(rule.kind) && rule.value !== "" && (
                  <code className="color-value" title={rule.value}>
                    {rule.value}
                  </code>
                )}
                <span className="color-actions">
                  <button
                    type="button"
                    className="btn btn-icon"
                    title={translate("color.up")}
                    aria-label={translate("color.up")}
                    disabled={i === 0}
                    onClick={() => void run(() => colorMove(rule.id, true))}
                  >
                    {SIGNS.moveUp}
                  </button>
                  <button
                    type="button"
                    className="btn btn-icon"
                    title={translate("color.down")}
                    aria-label={translate("color.down")}
                    disabled={i === rules.length - 1}
                    onClick={() => void run(() => colorMove(rule.id, false))}
                  >
                    {SIGNS.moveDown}
                  </button>
                  <button type="button" className="btn" onClick={() => openEdit({ ...rule })}>
                    {translate("common.edit")}
                  </button>
                  <button
                    type="button"
                    className="btn btn-danger"
                    onClick={() => {
                      setError("");
                      setDeleting(rule);
                    }}
                  >
                    {translate("common.delete")}
                  </button>
                </span>
              </li>
            ))}
          </ul>
          <div className="color-foot">{addButton}</div>
        </>
      )}
      <Note text={error} error />

      <ModalDialog className="dlg" open={edit !== null} onClose={() => setEdit(null)}>
        {edit && (
          <DialogForm
            title={translate(edit.id !== null ? "color.edit" : "color.add")}
            error={error}
            onCancel={() => setEdit(null)}
            onSubmit={(e) => void save(e)}
          >
            <div className="dlg-field">
              {translate("color.kind")}
              <Seg
                label={translate("color.kind")}
                chosen={edit.kind}
                onChoose={(kind) => setEdit({ ...edit, kind })}
                options={COLOR_RULE_KINDS.map((k) => ({ value: k, label: translateKey(kindLabelKey(k)) }))}
              />
            </div>
            {kindTakesValue(edit.kind) && (
              <label className="dlg-field">
                {translate("color.value")}
                <input
                  className="text-input"
                  autoFocus
                  placeholder={translate(edit.kind === "ext" ? "color.valuePhExt" : "color.valuePhPath")}
                  value={edit.value}
                  onChange={(e) => setEdit({ ...edit, value: e.target.value })}
                />
              </label>
            )}
            <div className="dlg-field">
              {translate("color.ruleColor")}
              <span className="color-palette" role="radiogroup" aria-label={translate("color.ruleColor")}>
                {RULE_COLORS.map((c) => (
                  <button
                    key={c}
                    type="button"
                    className={c === edit.color ? `color-swatch c-${c} on` : `color-swatch c-${c}`}
                    role="radio"
                    aria-checked={c === edit.color}
                    aria-label={c}
                    title={c}
                    onClick={() => setEdit({ ...edit, color: c })}
                  />
                ))}
              </span>
            </div>
          </DialogForm>
        )}
      </ModalDialog>

      <ConfirmDelete
        title={deleting && deleteTitle(deleting)}
        error={error}
        onCancel={() => setDeleting(null)}
        confirm={{
          label: translate("common.confirm"),
          primary: true,
          onClick: async () => {
            if (!deleting) return;
            const id = deleting.id;
            if (await run(() => colorRemove(id))) setDeleting(null);
          },
        }}
      />
    </Card>
  );
}
