// The columns view: one column per opened folder level, the pane folder first. Each column
// scrolls on its own and draws only the items in its view, as the details view draws its rows.
import { useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import type { Entry, Listing } from "../../../api/types";
import { SIGNS } from "../../../i18n/fixedTexts";
import { translate } from "../../../i18n/translate";
import { COLUMN_ITEM_HEIGHT, ROW_OVERSCAN } from "../../../utils/layout";
import { baseName } from "../../../utils/paths";
import { colorStyle, drawnPaths, EntryIcon, RenameField } from "./parts";
import type { ColorOf, IndexOf, ItemOps, RenameOps } from "./viewProps";
import { visibleWindow } from "./visibleWindow";

const COLUMN_ICON_SIZE = 14;

/** What draws one item of a column, with the key and whether it is the first drawn of its path
 * (see `drawnPaths`). */
type ItemOf = (entry: Entry, drawn: { key: string; first: boolean }) => ReactNode;

/** A column's body: the items of `entries` in its view, drawn by `item`, between spacers that
 * hold the rest's height. It scrolls on its own, so it draws again by itself. */
function ColumnBody({ entries, item }: { entries: readonly Entry[]; item: ItemOf }) {
  const ref = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setHeight(el.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([e]) => setHeight(e ? e.contentRect.height : el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const w = visibleWindow({
    count: entries.length,
    rowHeight: COLUMN_ITEM_HEIGHT,
    scrollTop,
    viewportHeight: height,
    overscan: ROW_OVERSCAN,
  });
  const drawn = drawnPaths();
  return (
    <div ref={ref} className="col-body" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      {/* Holds the column's full height while a scroll swaps its items: WebKit may lay the
          column out between taking the old ones away and adding the new, and clamp the scroll. */}
      <div className="col-sizer" aria-hidden="true" style={{ height: w.totalHeight }} />
      <div style={{ height: w.padTop }} />
      {entries.slice(w.start, w.end).map((entry) => item(entry, drawn(entry.path)))}
      <div style={{ height: w.padBottom }} />
    </div>
  );
}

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
            {!listing ? (
              <div className="col-body">
                <div className="col-empty">{SIGNS.loading}</div>
              </div>
            ) : listing.entries.length === 0 ? (
              <div className="col-body">
                <div className="col-empty">{translate("empty.dir")}</div>
              </div>
            ) : (
              <ColumnBody
                entries={listing.entries}
                item={(entry, { key, first }) => {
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
                }}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}
