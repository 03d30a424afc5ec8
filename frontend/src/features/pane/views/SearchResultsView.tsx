// The hits of the last name search, in place of the folder's view.
import { useMemo } from "react";
import type { Entry } from "../../../api/types";
import type { SearchShown } from "../paneModel";
import { translate } from "../../../i18n/translate";
import type { DetailColumn } from "../../../i18n/fixedTexts";
import { cellText } from "./cells";
import { colorStyle, DetailCols, EntryIcon } from "./parts";
import { useColumnFit } from "./useColumnFit";
import type { ColorOf, IndexOf, ItemOps } from "./viewProps";

export interface SearchResultsViewProps {
  readonly search: SearchShown;
  readonly indexOf: IndexOf;
  readonly selected: ReadonlySet<string>;
  readonly colorOf: ColorOf;
  readonly ops: ItemOps;
  /** The list area's width without its scrollbar and with it, which decide the columns that fit. */
  readonly viewportWidth: number;
  readonly outerWidth: number;
  readonly lang: string;
}

const HIT_COLUMNS: readonly DetailColumn[] = ["size", "mtime", "type"];
// The hits' columns carry the classes of the size, time and type columns.
const HIT_CLASS: Partial<Record<DetailColumn, string>> = { size: "col-size", mtime: "col-time", type: "col-type" };
const hitClass = (c: DetailColumn) => HIT_CLASS[c] ?? "";

/** A search hit as an entry: never hidden, no creation time. */
export function hitEntry(hit: SearchShown["result"]["hits"][number]): Entry {
  return {
    path: hit.path,
    name: hit.name,
    isDir: hit.isDir,
    isHidden: false,
    readonly: hit.readonly,
    createdMs: 0,
    size: hit.size,
    mtimeMs: hit.mtimeMs,
  };
}

/** The hits' columns fit their pane by the details view's rule. */
export function SearchResultsView(props: SearchResultsViewProps) {
  const { search, indexOf, selected, colorOf, ops } = props;
  const hits = useMemo(() => search.result.hits.map(hitEntry), [search]);
  const { tableRef, fit } = useColumnFit(HIT_COLUMNS, props.lang, props.viewportWidth, props.outerWidth);
  return (
    <table className="list" ref={tableRef}>
      <DetailCols fit={fit} classOf={hitClass} />
      <tbody>
        {hits.length === 0 ? (
          <tr>
            <td className="empty" colSpan={4}>
              {translate("search.noHits", { query: search.query })}
            </td>
          </tr>
        ) : (
          hits.map((entry) => {
            const index = indexOf(entry.path);
            return (
              <tr
                key={entry.path}
                className={selected.has(entry.path) ? "row sel" : "row"}
                onClick={(e) => ops.select(entry, index, e)}
                onDoubleClick={() => ops.open(entry)}
                onContextMenu={(e) => ops.menu(entry, index, e)}
              >
                <td className="cell-name">
                  <EntryIcon isDir={entry.isDir} />
                  <span className="name-text" style={colorStyle(colorOf(entry))}>
                    {entry.name}
                  </span>
                </td>
                {fit.columns.map((c) => (
                  <td key={c} className={hitClass(c)}>
                    {cellText(entry, c)}
                  </td>
                ))}
              </tr>
            );
          })
        )}
      </tbody>
    </table>
  );
}
