// The columns of the details view and the text of their cells.
import { detailHeader, SIGNS, type DetailColumn } from "../../../i18n/fixedTexts";
import { translate } from "../../../i18n/translate";
import { extensionOf, formatSize, formatTime, typeLabel } from "../../../utils/format";
import type { Entry, SortDir, SortKey } from "../../../api/types";

export const ALL_COLUMNS: readonly DetailColumn[] = ["size", "mtime", "created", "type", "ext", "attrs"];
const DEFAULT_COLUMNS: readonly DetailColumn[] = ["size", "mtime", "type"];

/** The detail columns shown after the name column: the preference, or the defaults when it is empty. */
export function visibleColumns(columns: readonly string[] | null | undefined): DetailColumn[] {
  const known = (columns ?? []).filter((c): c is DetailColumn => (ALL_COLUMNS as readonly string[]).includes(c));
  return known.length > 0 ? known : [...DEFAULT_COLUMNS];
}

// The sort key a click on each column's header asks for; null where the back end sorts by none.
const SORT_KEYS: Readonly<Record<DetailColumn | "name", SortKey | null>> = {
  name: "name",
  size: "size",
  mtime: "mtime",
  created: null,
  type: "type",
  ext: null,
  attrs: null,
};

/** The sort key of column `key`, or null when it does not sort. */
export function sortKeyOf(key: string): SortKey | null {
  return Object.hasOwn(SORT_KEYS, key) ? SORT_KEYS[key as keyof typeof SORT_KEYS] : null;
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

/** The sort a click on a header asks for: the other direction on the current key, else ascending. */
export function nextSort(key: SortKey, sortBy: string, sortDir: string): { sortBy: SortKey; sortDir: SortDir } {
  return { sortBy: key, sortDir: key === sortBy && sortDir === "asc" ? "desc" : "asc" };
}
