// Which detail columns a list shows beside the name, and how wide: each shown column holds its
// header and its values whole, the name keeps at least half of the pane and takes the rest, and
// where the columns do not all fit, whole columns give way in a fixed order.
import { SIGNS, type DetailColumn } from "../../../i18n/fixedTexts";
import { translate } from "../../../i18n/translate";
import { formatSize, formatTime } from "../../../utils/format";
import { columnLabel, sortKeyOf } from "./cells";
import { KNOWN_EXTENSIONS } from "./groupEntries";

/**
 * The order in which detail columns give way, the least useful first: the attribute flags are
 * seldom set, the extension repeats the end of the name, the creation time is seldom wanted
 * beside the modification time, the type is told by the icon and the extension; the size, the
 * narrowest, stays longest.
 */
export const GIVE_WAY: readonly DetailColumn[] = ["attrs", "ext", "created", "type", "mtime", "size"];

/** The share of the table a detail column takes where the name keeps its half with it. */
const COLUMN_SHARE = 0.12;

/** The width in pixels each detail column needs for its header and its values, padding included. */
export type ColumnNeeds = Readonly<Record<DetailColumn, number>>;

export interface ColumnFit {
  /** The columns shown, in their order. */
  readonly columns: DetailColumn[];
  /** The width of each shown column in pixels, or null where the style sheet's 12 % holds. */
  readonly widths: number[] | null;
}

const sum = (values: readonly number[]) => values.reduce((a, b) => a + b, 0);

/**
 * The columns a table `tableWidth` pixels wide shows in a pane `paneWidth` wide (the table and
 * the list's scrollbar). Each shown column takes 12 % of the table, less where the name would
 * keep under half of the pane, but never less than it needs; where even the needs do not fit,
 * columns give way in the order of `GIVE_WAY`. Without the needs measured, or before the table is
 * laid out, every column shows at the style sheet's width.
 */
export function fitColumns(
  columns: readonly DetailColumn[],
  needs: ColumnNeeds | null,
  tableWidth: number,
  paneWidth: number = tableWidth,
): ColumnFit {
  if (needs === null || tableWidth <= 0) return { columns: [...columns], widths: null };
  const room = tableWidth - paneWidth / 2;
  let shown = [...columns];
  for (const key of GIVE_WAY) {
    if (sum(shown.map((c) => needs[c])) <= room) break;
    shown = shown.filter((c) => c !== key);
  }
  const widthsAt = (floor: number) => shown.map((c) => Math.max(needs[c], floor));
  // The largest floor up to 12 % whose widths fit the room; a floor of 0 always does.
  let low = 0;
  let high = Math.floor(COLUMN_SHARE * tableWidth);
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (sum(widthsAt(mid)) <= room) low = mid;
    else high = mid - 1;
  }
  return { columns: shown, widths: widthsAt(low) };
}

/** `text` with its digits all 0, all 1, ... all 9, for fonts whose digits differ in width. */
const withEachDigit = (text: string) => Array.from({ length: 10 }, (_, d) => text.replace(/\d/g, String(d)));

const SIZE_SAMPLES = [
  formatSize(1023),
  // The widest text of each unit: "100.0 KB" (just under 100 rounds up) and "1024 KB".
  ...[1, 2, 3, 4].flatMap((power) => [99.99, 1023.99].map((n) => formatSize(n * 1024 ** power))),
];
// The local time of any instant has the same shape; the digits vary.
const TIME_SAMPLE = formatTime(Date.UTC(2026, 11, 31, 12, 0));

/**
 * The texts a column must show whole in language `lang`: its header (with either sort arrow
 * where it sorts) and its widest values. The type and extension columns count the usual labels;
 * an unusually long extension may be cut.
 */
export function columnSamples(column: DetailColumn, lang: string): { head: string[]; values: string[] } {
  const label = columnLabel(column, lang);
  const head = sortKeyOf(column) !== null ? [`${label} ${SIGNS.moveUp}`, `${label} ${SIGNS.moveDown}`] : [label];
  const extensions = KNOWN_EXTENSIONS.map((e) => e.toUpperCase());
  const values = (() => {
    switch (column) {
      case "size":
        return SIZE_SAMPLES.flatMap(withEachDigit);
      case "mtime":
      case "created":
        return [SIGNS.absent, ...withEachDigit(TIME_SAMPLE)];
      case "type":
        return [translate("type.dir"), translate("type.file"), ...extensions];
      case "ext":
        return extensions;
      case "attrs":
        return [SIGNS.readonly + SIGNS.hidden];
    }
  })();
  return { head, values };
}
