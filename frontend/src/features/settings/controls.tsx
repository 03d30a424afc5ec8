// The pieces every settings card is made of: the card, its rows and notes, a segmented choice
// and an on/off switch.
import type { ReactNode } from "react";
import { failureText } from "../../utils/format";

export function Card({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="set-card">
      <h2 className="set-group-title">{title}</h2>
      {children}
    </div>
  );
}

export function Row({ label, valueClass, children }: { label: ReactNode; valueClass?: string; children?: ReactNode }) {
  return (
    <div className="set-row">
      <span className="set-label">{label}</span>
      <span className={valueClass ? `set-value ${valueClass}` : "set-value"}>{children}</span>
    </div>
  );
}

/** A card's note; an error note is left out while it is empty. */
export function Note({ text, error = false, className }: { text: string; error?: boolean; className?: string }) {
  if (error && text === "") return null;
  const classes = ["set-note", error ? "set-error" : "", className ?? ""].filter(Boolean).join(" ");
  return <p className={classes}>{text}</p>;
}

export interface SegOption<V extends string> {
  readonly value: V;
  readonly label: string;
}

/** A choice among fixed values; `chosen` may match none of them. */
export function Seg<V extends string>({
  label,
  title,
  options,
  chosen,
  onChoose,
}: {
  label: string;
  title?: string;
  options: readonly SegOption<V>[];
  chosen: string | null;
  onChoose: (value: V) => void;
}) {
  return (
    <span className="seg" role="radiogroup" aria-label={label} title={title}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className={o.value === chosen ? "seg-btn on" : "seg-btn"}
          role="radio"
          aria-checked={o.value === chosen}
          onClick={() => onChoose(o.value)}
        >
          {o.label}
        </button>
      ))}
    </span>
  );
}

/** An on/off switch showing `text`. */
export function Switch({
  on,
  label,
  text,
  disabled,
  onToggle,
}: {
  on: boolean;
  label?: string;
  text: string;
  disabled?: boolean;
  onToggle: () => void;
}) {
  return (
    <button
      type="button"
      className={on ? "seg-btn on" : "seg-btn"}
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={onToggle}
    >
      {text}
    </button>
  );
}

/** The error line's text for a refused command. */
export function refusal(e: unknown): string {
  return failureText(e);
}
