// Pieces shared by the pane views: entry icons and names, the rename field and group headers.
import { useEffect, useRef, type CSSProperties } from "react";
import { FileIcon, FolderIcon } from "../../../components/icons";
import type { DetailColumn } from "../../../i18n/fixedTexts";
import type { ColumnFit } from "./columnFit";
import type { Group } from "./groupEntries";

export function EntryIcon({ isDir, size }: { isDir: boolean; size?: number }) {
  return isDir ? <FolderIcon size={size} /> : <FileIcon size={size} />;
}

/** The text colour of a name, from the first colour rule that matches it. */
export function colorStyle(color: string | null | undefined): CSSProperties | undefined {
  return color ? { color } : undefined;
}

/**
 * Counts the entries drawn by their paths. Names that are no valid text are shown with U+FFFD,
 * so two entries may come with one path: the first keeps the path as its key and takes the
 * rename field, the others get keys of their own.
 */
export function drawnPaths(): (path: string) => { key: string; first: boolean } {
  const seen = new Map<string, number>();
  return (path) => {
    const n = seen.get(path) ?? 0;
    seen.set(path, n + 1);
    return n === 0 ? { key: path, first: true } : { key: `${path}\u0000${n}`, first: false };
  };
}

export interface RenameFieldProps {
  readonly text: string;
  /** A file's name is selected without its last extension, a folder's whole. */
  readonly isDir: boolean;
  readonly onChange: (text: string) => void;
  readonly onCommit: () => void;
  readonly onCancel: () => void;
}

/** The name of an entry being renamed: Enter or leaving the field commits, Escape cancels. */
export function RenameField({ text, isDir, onChange, onCommit, onCancel }: RenameFieldProps) {
  const ref = useRef<HTMLInputElement>(null);
  const isDirAtStart = useRef(isDir);
  useEffect(() => {
    const field = ref.current;
    if (!field) return;
    field.focus();
    const dot = field.value.lastIndexOf(".");
    field.setSelectionRange(0, isDirAtStart.current || dot <= 0 ? field.value.length : dot);
    // Only when the field appears: later renders must not move the user's selection.
  }, []);
  return (
    <input
      ref={ref}
      className="rename-input"
      value={text}
      spellCheck={false}
      onChange={(e) => onChange(e.target.value)}
      onBlur={onCommit}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          onCommit();
        } else if (e.key === "Escape") {
          e.preventDefault();
          onCancel();
        }
      }}
    />
  );
}

export interface GroupToggleProps {
  readonly group: Group<unknown>;
  readonly collapsed: boolean;
  readonly onToggle: (key: string) => void;
}

/** The button of a group header: open or collapsed sign, label and count. */
export function GroupToggle({ group, collapsed, onToggle }: GroupToggleProps) {
  return (
    <button type="button" aria-expanded={!collapsed} onClick={() => onToggle(group.key)}>
      {`${collapsed ? "▸" : "▾"} ${group.label} · ${group.items.length}`}
    </button>
  );
}

/**
 * The columns of a list: the name's first, taking what the others leave, then each shown detail
 * column (class `classOf` its key) at its fitted width.
 */
export function DetailCols({ fit, classOf }: { fit: ColumnFit; classOf: (column: DetailColumn) => string }) {
  return (
    <colgroup>
      <col />
      {fit.columns.map((c, i) => (
        <col key={c} className={classOf(c)} style={fit.widths ? { width: fit.widths[i] } : undefined} />
      ))}
    </colgroup>
  );
}
