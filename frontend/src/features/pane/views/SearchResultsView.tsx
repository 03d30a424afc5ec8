// The hits of the last name search, in place of the folder's view.
import { useMemo } from "react";
import type { Entry } from "../../../api/types";
import type { SearchShown } from "../paneModel";
import { translate } from "../../../i18n/translate";
import { formatSize, formatTime, typeLabel } from "../../../utils/format";
import { colorStyle, EntryIcon } from "./parts";
import type { ColorOf, IndexOf, ItemOps } from "./viewProps";

export interface SearchResultsViewProps {
  readonly search: SearchShown;
  readonly indexOf: IndexOf;
  readonly selected: ReadonlySet<string>;
  readonly colorOf: ColorOf;
  readonly ops: ItemOps;
}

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

export function SearchResultsView({ search, indexOf, selected, colorOf, ops }: SearchResultsViewProps) {
  const hits = useMemo(() => search.result.hits.map(hitEntry), [search]);
  return (
    <table className="list">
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
                <td className="col-size">{entry.isDir ? "" : formatSize(entry.size)}</td>
                <td className="col-time">{formatTime(entry.mtimeMs)}</td>
                <td className="col-type">{typeLabel(entry)}</td>
              </tr>
            );
          })
        )}
      </tbody>
    </table>
  );
}
