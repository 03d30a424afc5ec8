import { useEffect, useRef, useState } from "react";
import type { AppState } from "../../api/types";
import { shortcutsSet } from "../../api/commands";
import { translate, translateKey } from "../../i18n/translate";
import { SHORTCUT_ACTIONS, effectiveShortcuts } from "../../actions/registry";
import { Card, Note, refusal } from "./controls";
import { recordStep } from "./logic";

export interface ShortcutSettingsProps {
  /** The stored overrides: action to combination. */
  readonly overrides: Readonly<Record<string, string>>;
  readonly onState: (state: AppState) => void;
}

export function ShortcutSettings({ overrides, onState }: ShortcutSettingsProps) {
  const [recording, setRecording] = useState<string | null>(null);
  const [error, setError] = useState("");
  const latest = useRef({ overrides, onState });
  latest.current = { overrides, onState };

  const send = async (action: string, combo: string | null) => {
    try {
      latest.current.onState(await shortcutsSet(action, combo));
      setError("");
    } catch (e) {
      setError(refusal(e));
    }
  };

  // While recording, this capture listener on the window sees every key press first and keeps
  // it from the panes, dialogs and everything else.
  useEffect(() => {
    if (recording === null) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = recordStep(e, recording, latest.current.overrides);
      switch (step.kind) {
        case "ignore":
          return;
        case "stop":
          break;
        case "conflict":
          setError(translate("sc.conflict", { combo: step.combo, action: translateKey(step.labelKey) }));
          break;
        case "send":
          void send(recording, step.combo);
          break;
      }
      setRecording(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording]);

  const bindings = effectiveShortcuts(overrides);
  return (
    <Card title={translate("settings.group.shortcuts")}>
      <Note text={translate("sc.hint")} />
      {SHORTCUT_ACTIONS.map(({ action, labelKey }) => {
        const label = translate(labelKey);
        const on = recording === action;
        return (
          <div key={action} className="set-row sc-row">
            <span className="set-label">{label}</span>
            <span className="set-value">
              <button
                type="button"
                className={on ? "kbd-btn recording" : "kbd-btn"}
                aria-label={label}
                onClick={() => {
                  setError("");
                  setRecording(on ? null : action);
                }}
              >
                {on ? translate("sc.recording") : bindings[action]}
              </button>
              {Object.hasOwn(overrides, action) && (
                <button
                  type="button"
                  className="btn"
                  title={translate("sc.reset")}
                  onClick={() => void send(action, null)}
                >
                  {translate("sc.reset")}
                </button>
              )}
            </span>
          </div>
        );
      })}
      <Note text={error} error />
      <Note text={translate("sc.dualpaneNote")} />
    </Card>
  );
}
