// The columns view: one column per opened folder level, the pane folder first.
import type { MouseEvent } from "react";
import type { Entry, Listing } from "../../../api/types";
import { SIGNS } from "../../../i18n/fixedTexts";
import { translate } from "../../../i18n/translate";
import { baseName } from "../../../utils/paths";
import { colorStyle, drawnPaths, EntryIcon, RenameField } from "./parts";
import type { ColorOf, IndexOf, ItemOps, RenameOps } from "./viewProps";

const COLUMN_ICON_SIZE = 14;

export interface ColumnsViewProps {
  readonly trail: readonly string[];
  readonly listingOf: (folder: string) => Listing | null;
  readonly selected: ReadonlySet<string>;
  readonly colorOf: ColorOf;
  /** Positions among the shown entries, which are the last column's. */
  readonly indexOf: IndexOf;
  /** A click on a folder item of column `column`. */
  readonly onOpenColumn: (column: number, entry: Entry) => void;
  readonly onSelectFile: (entry: Entry) => void;
  /** A click on the head of a column that is not the last. */
  readonly onCutTrail: (column: number) => void;
  readonly ops: ItemOps;
  readonly rename: RenameOps;
}

export function ColumnsView(props: ColumnsViewProps) {
  const { trail, rename } = props;
  return (
    <div className="columns-wrap">
      {trail.map((folder, column) => {
        const listing = props.listingOf(folder);
        const last = column === trail.length - 1;
        const drawn = drawnPaths();
        return (
          <div key={`${column}:${folder}`} className={last ? "col active" : "col"}>
            <button
              type="button"
              className="col-head"
              title={folder}
              onClick={() => {
                if (!last) props.onCutTrail(column);
              }}
            >
              <span className="col-head-name">{baseName(folder) || folder}</span>
              <span className="col-head-count">{listing ? listing.entries.length : SIGNS.loading}</span>
            </button>
            <div className="col-body">
              {!listing ? (
                <div className="col-empty">{SIGNS.loading}</div>
              ) : listing.entries.length === 0 ? (
                <div className="col-empty">{translate("empty.dir")}</div>
              ) : (
                listing.entries.map((entry) => {
                  const { key, first } = drawn(entry.path);
                  const cls = ["col-item", entry.isDir && "dir", props.selected.has(entry.path) && "sel"]
                    .filter(Boolean)
                    .join(" ");
                  const common = {
                    className: cls,
                    title: entry.name,
                    onClick: (e: MouseEvent) => {
                      // Column clicks select one item at a time and leave the active pane as it is.
                      e.stopPropagation();
                      if (entry.isDir) props.onOpenColumn(column, entry);
                      else props.onSelectFile(entry);
                    },
                    onDoubleClick: () => props.ops.open(entry),
                    onContextMenu: (e: MouseEvent) => props.ops.menu(entry, props.indexOf(entry.path), e),
                  };
                  if (first && rename.path === entry.path) {
                    return (
                      <div key={key} {...common} role="button">
                        <EntryIcon isDir={entry.isDir} size={COLUMN_ICON_SIZE} />
                        <RenameField
                          isDir={entry.isDir}
                          text={rename.text}
                          onChange={rename.change}
                          onCommit={rename.commit}
                          onCancel={rename.cancel}
                        />
                      </div>
                    );
                  }
                  return (
                    <button
                      key={key}
                      type="button"
                      {...common}
                      draggable
                      onDragStart={(e) => props.ops.dragStart(entry, e)}
                    >
                      <EntryIcon isDir={entry.isDir} size={COLUMN_ICON_SIZE} />
                      <span className="col-item-name" style={colorStyle(props.colorOf(entry))}>
                        {entry.name}
                      </span>
                    </button>
                  );
                })
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
