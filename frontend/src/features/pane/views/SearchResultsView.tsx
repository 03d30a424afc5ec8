// The hits of the last name search, in place of the folder's view.
import { useMemo } from "react";
import type { Entry } from "../../../api/types";
import type { SearchShown } from "../paneModel";
import { translate } from "../../../i18n/translate";
import type { DetailColumn } from "../../../i18n/fixedTexts";
import { cellText, fitColumns } from "./cells";
import { colorStyle, EntryIcon } from "./parts";
import type { ColorOf, IndexOf, ItemOps } from "./viewProps";

export interface SearchResultsViewProps {
  readonly search: SearchShown;
  readonly indexOf: IndexOf;
  readonly selected: ReadonlySet<string>;
  readonly colorOf: ColorOf;
  readonly ops: ItemOps;
  /** The list area's width without its scrollbar, which decides the columns that fit. */
  readonly viewportWidth: number;
}

const HIT_COLUMNS: readonly DetailColumn[] = ["size", "mtime", "type"];
// The hits' columns carry the classes of the size, time and type columns.
const HIT_CLASS: Partial<Record<DetailColumn, string>> = { size: "col-size", mtime: "col-time", type: "col-type" };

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

export function SearchResultsView({ search, indexOf, selected, colorOf, ops, viewportWidth }: SearchResultsViewProps) {
  const hits = useMemo(() => search.result.hits.map(hitEntry), [search]);
  const fit = useMemo(() => fitColumns(HIT_COLUMNS, viewportWidth), [viewportWidth]);
  const style = fit.width === null ? undefined : { width: fit.width };
  return (
    <table className="list">
      <colgroup>
        <col />
        {fit.columns.map((c) => (
          <col key={c} className={HIT_CLASS[c]} style={style} />
        ))}
      </colgroup>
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
                  <td key={c} className={HIT_CLASS[c]}>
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
