// Renames several entries of one local folder by a list of rules, with a live preview of the
// plan the back end computes and one apply that the back end plans again before it runs.
import { useEffect, useMemo, useRef, useState } from "react";
import { renameBatchApply, renameBatchPreview } from "../../api/commands";
import type { ApplyReport, BatchItem, RenamePlan, RenameRule, RenameRuleKind } from "../../api/types";
import { ModalDialog } from "../../components/ModalDialog";
import { translate, translateKey } from "../../i18n/translate";
import { failureText } from "../../utils/format";
import { DialogActions, DialogHead } from "../../components/DialogParts";
import { PREVIEW_ROWS, PreviewMore } from "../../components/previewRows";
import { CASE_MODES, POSITIONS, RULE_KINDS, SCOPES, defaultRenameRule, typedNumber } from "./renameRules";

/** Quiet period after an edit before the preview is asked for. */
export const PREVIEW_QUIET_MS = 120;

export interface BatchRenameDialogProps {
  /** The folder that holds the items. */
  readonly dir: string;
  /** In the order of the pane's listing; numbering follows it. */
  readonly items: readonly BatchItem[];
  readonly onClose: () => void;
  readonly onApplied: (report: ApplyReport) => void;
}

/** A rule with a key of its own, so that a row's fields go with the row when others are removed. */
interface Row {
  readonly id: number;
  readonly rule: RenameRule;
}

let nextRowId = 0;
const rowOf = (rule: RenameRule): Row => ({ id: nextRowId++, rule });

export function BatchRenameDialog({ dir, items, onClose, onApplied }: BatchRenameDialogProps) {
  const [rows, setRows] = useState<readonly Row[]>(() => [rowOf(defaultRenameRule("replace"))]);
  const [plan, setPlan] = useState<RenamePlan | null>(null);
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  // Whether the plan on show answers the rules as they are now.
  const [current, setCurrent] = useState(false);
  const seq = useRef(0);
  const applying = useRef(false);
  const applied = useRef(false);

  const rules = useMemo(() => rows.map((r) => r.rule), [rows]);

  useEffect(() => {
    // Every edit makes the answers still on their way stale, sent or not.
    const mine = ++seq.current;
    setCurrent(false);
    const timer = setTimeout(() => {
      renameBatchPreview({ dir, items, rules }).then(
        (answer) => {
          if (mine !== seq.current) return;
          setPlan(answer.plan);
          setNote("");
          setCurrent(true);
        },
        (e) => {
          if (mine !== seq.current) return;
          setPlan(null);
          setNote(failureText(e));
          setCurrent(true);
        },
      );
    }, PREVIEW_QUIET_MS);
    return () => clearTimeout(timer);
  }, [dir, items, rules]);

  const canApply = plan !== null && plan.canApply && current && !busy;

  const apply = async () => {
    if (!canApply || applying.current || applied.current) return;
    applying.current = true;
    setBusy(true);
    setNote("");
    try {
      const { report } = await renameBatchApply({ dir, items, rules });
      // The folder has changed under the plan: this batch is done.
      applied.current = true;
      onApplied(report);
    } catch (e) {
      setNote(failureText(e));
    } finally {
      applying.current = false;
      setBusy(false);
    }
  };

  const change = (id: number, rule: RenameRule) => setRows((rs) => rs.map((r) => (r.id === id ? { id, rule } : r)));
  const changeKind = (id: number, kind: RenameRuleKind) =>
    setRows((rs) => rs.map((r) => (r.id === id ? rowOf(defaultRenameRule(kind)) : r)));
  const remove = (id: number) => setRows((rs) => rs.filter((r) => r.id !== id));
  const add = (kind: RenameRuleKind) => setRows((rs) => [...rs, rowOf(defaultRenameRule(kind))]);

  const cancel = translate("batch.cancel");
  const blockedTitle = plan && !plan.canApply ? note || translate("err.badPlan") : undefined;
  return (
    <ModalDialog className="dlg dlg-wide" open onClose={onClose}>
      <DialogHead
        title={translate("batch.title", { count: items.length })}
        button={{ label: cancel, onClick: onClose }}
      />
      <div className="dlg-body batch">
        <div className="batch-cols">
          <div className="batch-rules">
            {rows.map((r) => (
              <RuleRow
                key={r.id}
                rule={r.rule}
                onChange={(rule) => change(r.id, rule)}
                onKind={(kind) => changeKind(r.id, kind)}
                onRemove={() => remove(r.id)}
              />
            ))}
            <select
              className="text-input batch-ctl batch-add"
              value=""
              onChange={(e) => add(e.target.value as RenameRuleKind)}
            >
              <option value="" disabled>
                {"+ " + translate("batch.addRule")}
              </option>
              {RULE_KINDS.map((k) => (
                <option key={k} value={k}>
                  {translate(`batch.kind.${k}`)}
                </option>
              ))}
            </select>
          </div>
          <div className="batch-preview-side">
            <div className="batch-preview-label">{translate("batch.preview")}</div>
            {plan && (
              <div className="batch-counts">
                {translate("batch.counts", {
                  ok: plan.okCount,
                  unchanged: plan.unchangedCount,
                  conflict: plan.conflictCount,
                  invalid: plan.invalidCount,
                })}
              </div>
            )}
            {note !== "" && <div className="batch-note">{note}</div>}
            {plan && plan.entries.length > 0 && (
              <div className="batch-preview">
                <table className="batch-table">
                  <thead>
                    <tr>
                      <th>{translate("batch.from")}</th>
                      <th>{translate("batch.to")}</th>
                      <th />
                    </tr>
                  </thead>
                  <tbody>
                    {plan.entries.slice(0, PREVIEW_ROWS).map((e, i) => (
                      <tr key={i}>
                        <td className="batch-cell" title={e.from}>
                          {e.from}
                        </td>
                        <td className="batch-cell" title={e.to}>
                          {e.to}
                        </td>
                        <td>
                          <span className={`badge st-${e.status}`}>{translate(`batch.status.${e.status}`)}</span>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <PreviewMore total={plan.entries.length} />
              </div>
            )}
          </div>
        </div>
      </div>
      <DialogActions
        actions={[
          { label: cancel, onClick: onClose },
          {
            label: translate("batch.apply"),
            onClick: () => void apply(),
            primary: true,
            disabled: !canApply,
            title: blockedTitle,
          },
        ]}
      />
    </ModalDialog>
  );
}

interface RuleRowProps {
  readonly rule: RenameRule;
  readonly onChange: (rule: RenameRule) => void;
  readonly onKind: (kind: RenameRuleKind) => void;
  readonly onRemove: () => void;
}

function RuleRow({ rule, onChange, onKind, onRemove }: RuleRowProps) {
  return (
    <div className="rule-row">
      <select
        className="text-input batch-ctl"
        aria-label={translate(`batch.kind.${rule.kind}`)}
        value={rule.kind}
        onChange={(e) => onKind(e.target.value as RenameRuleKind)}
      >
        {RULE_KINDS.map((k) => (
          <option key={k} value={k}>
            {translate(`batch.kind.${k}`)}
          </option>
        ))}
      </select>
      <RuleFields rule={rule} onChange={onChange} />
      <button
        type="button"
        className="btn btn-icon rule-remove"
        title={translate("batch.removeRule")}
        aria-label={translate("batch.removeRule")}
        onClick={onRemove}
      >
        ×
      </button>
    </div>
  );
}

function RuleFields({ rule, onChange }: { rule: RenameRule; onChange: (rule: RenameRule) => void }) {
  switch (rule.kind) {
    case "replace":
      return (
        <>
          <TextField
            label={translate("batch.find")}
            className="batch-find"
            value={rule.find}
            onValue={(find) => onChange({ ...rule, find })}
          />
          <TextField
            label={translate("batch.replaceWith")}
            className="batch-find"
            value={rule.replacement}
            onValue={(replacement) => onChange({ ...rule, replacement })}
          />
          <Check
            label={translate("batch.regex")}
            checked={rule.regex}
            onValue={(regex) => onChange({ ...rule, regex })}
          />
          <Check
            label={translate("batch.caseSensitive")}
            checked={rule.caseSensitive}
            onValue={(caseSensitive) => onChange({ ...rule, caseSensitive })}
          />
          <Choice
            label={translate("batch.scope")}
            value={rule.scope}
            options={SCOPES}
            textKey="batch.scope"
            onValue={(scope) => onChange({ ...rule, scope })}
          />
        </>
      );
    case "insert":
      return (
        <>
          <Choice
            label={translate("batch.position")}
            value={rule.position}
            options={POSITIONS}
            textKey="batch.position"
            onValue={(position) => onChange({ ...rule, position })}
          />
          <TextField
            label={translate("batch.text")}
            className="batch-find"
            value={rule.text}
            onValue={(text) => onChange({ ...rule, text })}
          />
        </>
      );
    case "number":
      return (
        <>
          <Choice
            label={translate("batch.position")}
            value={rule.position}
            options={POSITIONS}
            textKey="batch.position"
            onValue={(position) => onChange({ ...rule, position })}
          />
          <NumberField
            label={translate("batch.start")}
            value={rule.start}
            min={0}
            onValue={(start) => onChange({ ...rule, start })}
          />
          <NumberField
            label={translate("batch.step")}
            value={rule.step}
            min={1}
            onValue={(step) => onChange({ ...rule, step })}
          />
          <NumberField
            label={translate("batch.pad")}
            value={rule.pad}
            min={0}
            max={9}
            onValue={(pad) => onChange({ ...rule, pad })}
          />
          <TextField
            label={translate("batch.sep")}
            className="batch-sep"
            value={rule.sep}
            onValue={(sep) => onChange({ ...rule, sep })}
          />
        </>
      );
    case "case":
      return (
        <>
          <Choice
            label={translate("batch.mode")}
            value={rule.mode}
            options={CASE_MODES}
            textKey="batch.mode"
            onValue={(mode) => onChange({ ...rule, mode })}
          />
          <Choice
            label={translate("batch.scope")}
            value={rule.scope}
            options={SCOPES}
            textKey="batch.scope"
            onValue={(scope) => onChange({ ...rule, scope })}
          />
        </>
      );
  }
}

function TextField(props: { label: string; className: string; value: string; onValue: (v: string) => void }) {
  return (
    <label className="rule-field">
      {props.label}
      <input
        className={`text-input batch-ctl ${props.className}`}
        value={props.value}
        spellCheck={false}
        onChange={(e) => props.onValue(e.target.value)}
      />
    </label>
  );
}

function Check(props: { label: string; checked: boolean; onValue: (v: boolean) => void }) {
  return (
    <label className="batch-check">
      <input type="checkbox" checked={props.checked} onChange={(e) => props.onValue(e.target.checked)} />
      {props.label}
    </label>
  );
}

function Choice<T extends string>(props: {
  label: string;
  value: T;
  options: readonly T[];
  textKey: "batch.scope" | "batch.position" | "batch.mode";
  onValue: (v: T) => void;
}) {
  return (
    <select
      className="text-input batch-ctl"
      aria-label={props.label}
      title={props.label}
      value={props.value}
      onChange={(e) => props.onValue(e.target.value as T)}
    >
      {props.options.map((o) => (
        <option key={o} value={o}>
          {translateOption(props.textKey, o)}
        </option>
      ))}
    </select>
  );
}

const translateOption = (family: string, option: string) => translateKey(`${family}.${option}`);

/**
 * A number field that keeps what is typed until it loses the focus; only values that read as a
 * number reach the rule (rounded), so a half-typed text never resets the field.
 */
function NumberField(props: { label: string; value: number; min: number; max?: number; onValue: (v: number) => void }) {
  return (
    <label className="rule-field">
      {props.label}
      <input
        type="number"
        className="text-input batch-ctl batch-num"
        min={props.min}
        max={props.max}
        step={1}
        defaultValue={props.value}
        onChange={(e) => {
          if (e.currentTarget.validity.badInput) return;
          const n = typedNumber(e.currentTarget.value);
          if (n !== null && n !== props.value) props.onValue(n);
        }}
        onBlur={(e) => {
          e.currentTarget.value = String(props.value);
        }}
      />
    </label>
  );
}
