// The pieces every application dialog is made of: the title row, the body between it and the
// action row, which alone scrolls when the dialog reaches its height cap, and the action row.
import type { FormEvent, ReactNode } from "react";
import { translate } from "../i18n/translate";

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

export type DialogAction = {
  readonly label: string;
  readonly primary?: boolean;
  readonly danger?: boolean;
  readonly disabled?: boolean;
  /** The button's tooltip. */
  readonly title?: string;
} & (
  | { readonly onClick: () => void; readonly submit?: never }
  /** The button submits the dialog's form (as Enter in a field does). */
  | { readonly submit: true; readonly onClick?: never }
);

/** The row of buttons at the foot; the confirming one is primary (or danger when it deletes). */
export function DialogActions({ actions }: { actions: readonly DialogAction[] }) {
  return (
    <div className="dlg-actions">
      {actions.map((a, i) => (
        <button
          // By place: a button keeps its element (and the focus) when its label changes.
          key={i}
          type={a.submit ? "submit" : "button"}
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

/**
 * An editor's dialog: the title, the fields with the last error below them, and Cancel and Save,
 * Save submitting the form.
 */
export function DialogForm({
  title,
  error,
  onCancel,
  onSubmit,
  children,
}: {
  title: string;
  error: string;
  onCancel: () => void;
  onSubmit: (e: FormEvent<HTMLFormElement>) => void;
  children: ReactNode;
}) {
  return (
    <form className="dlg-form" onSubmit={onSubmit}>
      <DialogHead title={title} />
      <div className="dlg-body">
        {children}
        {error !== "" && <p className="dlg-error">{error}</p>}
      </div>
      <DialogActions
        actions={[
          { label: translate("batch.cancel"), onClick: onCancel },
          { label: translate("common.save"), primary: true, submit: true },
        ]}
      />
    </form>
  );
}
