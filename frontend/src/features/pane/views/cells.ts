// The columns of the details view and the text of their cells.
import { detailHeader, SIGNS, type DetailColumn } from "../../../i18n/fixedTexts";
import { translate } from "../../../i18n/translate";
import { extensionOf, formatSize, formatTime, typeLabel } from "../../../utils/format";
import type { Entry } from "../../../api/types";

const ALL_COLUMNS: readonly DetailColumn[] = ["size", "mtime", "created", "type", "ext", "attrs"];
const DEFAULT_COLUMNS: readonly DetailColumn[] = ["size", "mtime", "type"];
const SORTABLE = new Set<string>(["name", "size", "mtime", "type"]);

/** The detail columns shown after the name column: the preference, or the defaults when it is empty. */
export function visibleColumns(columns: readonly string[] | null | undefined): DetailColumn[] {
  const known = (columns ?? []).filter((c): c is DetailColumn => (ALL_COLUMNS as readonly string[]).includes(c));
  return known.length > 0 ? known : [...DEFAULT_COLUMNS];
}

export function isSortable(key: string): boolean {
  return SORTABLE.has(key);
}

/** The header label of a column; the name column's follows the message table. */
export function columnLabel(key: DetailColumn | "name", lang: string): string {
  return key === "name" ? translate("col.name") : detailHeader(key, lang);
}

export function cellText(entry: Entry, column: DetailColumn): string {
  switch (column) {
    case "size":
      return entry.isDir ? "" : formatSize(entry.size);
    case "mtime":
      return formatTime(entry.mtimeMs);
    case "created":
      return entry.createdMs !== 0 ? formatTime(entry.createdMs) : SIGNS.absent;
    case "type":
      return typeLabel(entry);
    case "ext":
      return extensionOf(entry.name).toUpperCase();
    case "attrs":
      return (entry.readonly ? SIGNS.readonly : "") + (entry.isHidden ? SIGNS.hidden : "");
  }
}

/** The share of the table each detail column takes (the style sheet's 12 %). */
const COLUMN_SHARE = 0.12;
/** The narrowest a detail column gets: its padding and a letter or two before the ellipsis. */
export const MIN_COLUMN_WIDTH = 40;
/** Room kept for the list area's scrollbar, so that the name has half of the pane too. */
const SCROLLBAR_ROOM = 10;
/** The order in which detail columns give way where even their narrowest do not fit. */
const GIVE_WAY: readonly DetailColumn[] = ["attrs", "ext", "created", "type", "mtime", "size"];

export interface ColumnFit {
  /** The columns shown, in their order. */
  readonly columns: DetailColumn[];
  /** Each column's width in pixels, or null where 12 % of the table holds. */
  readonly width: number | null;
}

/**
 * The detail columns a table `tableWidth` pixels wide shows, so that the name keeps at least half
 * of the pane: 12 % each where that fits, narrower where there are many, never under the minimum,
 * and giving way in a fixed order where even that is too wide. A width of 0 (not laid out yet)
 * shows every column.
 */
export function fitColumns(columns: readonly DetailColumn[], tableWidth: number): ColumnFit {
  if (tableWidth <= 0) return { columns: [...columns], width: null };
  const budget = (tableWidth - SCROLLBAR_ROOM) / 2;
  let shown = [...columns];
  for (const key of GIVE_WAY) {
    if (shown.length * MIN_COLUMN_WIDTH <= budget) break;
    shown = shown.filter((c) => c !== key);
  }
  if (shown.length === 0) return { columns: shown, width: null };
  const share = COLUMN_SHARE * tableWidth;
  const each = Math.min(Math.max(MIN_COLUMN_WIDTH, share), budget / shown.length);
  return { columns: shown, width: each === share ? null : Math.floor(each) };
}

/** The sort a click on a header asks for: the other direction on the current key, else ascending. */
export function nextSort(key: string, sortBy: string, sortDir: string): { sortBy: string; sortDir: string } {
  return { sortBy: key, sortDir: key === sortBy && sortDir === "asc" ? "desc" : "asc" };
}
