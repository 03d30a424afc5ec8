// The pieces every application dialog is made of.
import type { ReactNode } from "react";

/** The head row: the title and, at its right, one button when given. */
export function DialogHead({ title, button }: { title: string; button?: { label: string; onClick: () => void } }) {
  return (
    <header className="dlg-head">
      <span className="dlg-title">{title}</span>
      {button && (
        <button type="button" className="btn" onClick={button.onClick}>
          {button.label}
        </button>
      )}
    </header>
  );
}

export interface DialogAction {
  readonly label: string;
  readonly onClick: () => void;
  readonly primary?: boolean;
  readonly danger?: boolean;
  readonly disabled?: boolean;
  /** The button's tooltip. */
  readonly title?: string;
}

/** The row of buttons at the foot; the confirming one is primary (or danger when it deletes). */
export function DialogActions({ actions }: { actions: readonly DialogAction[] }) {
  return (
    <div className="dlg-actions">
      {actions.map((a) => (
        <button
          key={a.label}
          type="button"
          className={a.danger ? "btn btn-danger" : a.primary ? "btn btn-primary" : "btn"}
          disabled={a.disabled}
          title={a.title}
          onClick={a.onClick}
        >
          {a.label}
        </button>
      ))}
    </div>
  );
}

export const DialogNote = ({ children }: { children: ReactNode }) => <p className="dlg-note">{children}</p>;
