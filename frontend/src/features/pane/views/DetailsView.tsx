// The details view: a table with the chosen columns and sortable headers, windowed while it is
// not grouped.
import { Fragment, memo, useEffect, useRef, useState } from "react";
import { SIGNS, type DetailColumn } from "../../../i18n/fixedTexts";
import type { Entry, SortKey } from "../../../api/types";
import { ROW_HEIGHT, ROW_OVERSCAN } from "../../../utils/layout";
import { cellText, columnLabel, sortKeyOf } from "./cells";
import type { Group } from "./groupEntries";
import { colorStyle, DetailCols, drawnPaths, EntryIcon, GroupToggle, RenameField } from "./parts";
import { useColumnFit } from "./useColumnFit";
import type { ColorOf, IndexOf, ItemOps, RenameOps } from "./viewProps";
import { visibleWindow } from "./visibleWindow";

export interface DetailsViewProps {
  readonly entries: readonly Entry[];
  readonly groups: readonly Group<Entry>[];
  readonly collapsed: ReadonlySet<string>;
  readonly onToggleGroup: (key: string) => void;
  readonly indexOf: IndexOf;
  readonly selected: ReadonlySet<string>;
  readonly colorOf: ColorOf;
  readonly columns: readonly DetailColumn[];
  readonly lang: string;
  readonly sortBy: string;
  readonly sortDir: string;
  readonly onSort: (key: SortKey) => void;
  readonly scrollTop: number;
  readonly viewportHeight: number;
  /** The list area's width without its scrollbar and with it, which decide the columns that fit. */
  readonly viewportWidth: number;
  readonly outerWidth: number;
  readonly ops: ItemOps;
  readonly rename: RenameOps;
}

function HeaderCell({
  keyName,
  label,
  sortBy,
  sortDir,
  onSort,
  className,
}: {
  keyName: string;
  label: string;
  sortBy: string;
  sortDir: string;
  onSort: (key: SortKey) => void;
  className?: string;
}) {
  const sortKey = sortKeyOf(keyName);
  if (sortKey === null) {
    return (
      <th className={className}>
        <span className="th-btn">{label}</span>
      </th>
    );
  }
  const active = sortBy === sortKey;
  const arrow = active ? ` ${sortDir === "desc" ? SIGNS.moveDown : SIGNS.moveUp}` : "";
  return (
    <th className={className}>
      <button type="button" className={active ? "th-btn active" : "th-btn"} onClick={() => onSort(sortKey)}>
        {label + arrow}
      </button>
    </th>
  );
}

interface RowProps {
  readonly entry: Entry;
  readonly index: number;
  readonly selected: boolean;
  readonly color: string | null;
  readonly columns: readonly DetailColumn[];
  readonly ops: ItemOps;
  /** The rename operations while this row is being renamed, else null. */
  readonly rename: RenameOps | null;
  readonly renameText: string;
}

const Row = memo(function Row({ entry, index, selected, color, columns, ops, rename, renameText }: RowProps) {
  const cls = ["row", selected && "sel", entry.isHidden && "hidden-item"].filter(Boolean).join(" ");
  return (
    <tr
      className={cls}
      draggable={rename === null}
      onClick={(e) => ops.select(entry, index, e)}
      onDoubleClick={() => ops.open(entry)}
      onContextMenu={(e) => ops.menu(entry, index, e)}
      onDragStart={(e) => ops.dragStart(entry, e)}
    >
      <td className="cell-name">
        <EntryIcon isDir={entry.isDir} />
        {rename ? (
          <RenameField
            isDir={entry.isDir}
            text={renameText}
            onChange={rename.change}
            onCommit={rename.commit}
            onCancel={rename.cancel}
          />
        ) : (
          <span className="name-text" style={colorStyle(color)}>
            {entry.name}
          </span>
        )}
      </td>
      {columns.map((c) => (
        <td key={c} className={`col-${c}`}>
          {cellText(entry, c)}
        </td>
      ))}
    </tr>
  );
});

function Spacer({ height, span }: { height: number; span: number }) {
  return (
    <tr className="vspacer" aria-hidden="true" style={{ height }}>
      <td colSpan={span} />
    </tr>
  );
}

// The header's height, followed without forcing a layout.
function useHeadHeight() {
  const ref = useRef<HTMLTableSectionElement>(null);
  const [height, setHeight] = useState(0);
  useEffect(() => {
    const head = ref.current;
    if (head === null || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(([e]) => setHeight(e.borderBoxSize?.[0]?.blockSize ?? e.contentRect.height));
    watch.observe(head);
    return () => watch.disconnect();
  }, []);
  return [ref, height] as const;
}

export function DetailsView(props: DetailsViewProps) {
  const { entries, groups, collapsed, lang, sortBy, sortDir, onSort, rename } = props;
  const { tableRef, fit } = useColumnFit(props.columns, lang, props.viewportWidth, props.outerWidth);
  const { columns } = fit;
  const span = columns.length + 1;
  const [headRef, headHeight] = useHeadHeight();
  const drawn = drawnPaths();
  const row = (entry: Entry, index: number) => {
    const { key, first } = drawn(entry.path);
    const renaming = first && rename.path === entry.path;
    return (
      <Row
        key={key}
        entry={entry}
        index={index}
        selected={props.selected.has(entry.path)}
        color={props.colorOf(entry)}
        columns={columns}
        ops={props.ops}
        rename={renaming ? rename : null}
        renameText={renaming ? rename.text : ""}
      />
    );
  };

  let body;
  let sizer = null;
  if (groups.length > 0) {
    body = groups.map((g) => (
      <Fragment key={g.key}>
        <tr className="group-row">
          <td colSpan={span}>
            <GroupToggle group={g} collapsed={collapsed.has(g.key)} onToggle={props.onToggleGroup} />
          </td>
        </tr>
        {!collapsed.has(g.key) && g.items.map((entry) => row(entry, props.indexOf(entry.path)))}
      </Fragment>
    ));
  } else {
    const w = visibleWindow({
      count: entries.length,
      rowHeight: ROW_HEIGHT,
      scrollTop: props.scrollTop,
      viewportHeight: props.viewportHeight,
      overscan: ROW_OVERSCAN,
    });
    body = (
      <>
        <Spacer height={w.padTop} span={span} />
        {entries.slice(w.start, w.end).map((entry, i) => row(entry, w.start + i))}
        <Spacer height={w.padBottom} span={span} />
      </>
    );
    // Holds the list's full height while a jump swaps its rows: WebKit may lay the table out
    // between removing the old rows and adding the new ones, and would clamp the scroll there.
    sizer = (
      <div className="list-sizer" aria-hidden="true" style={{ height: headHeight + entries.length * ROW_HEIGHT }} />
    );
  }

  return (
    <>
      {sizer}
      <table className="list" ref={tableRef}>
        <DetailCols fit={fit} classOf={(c) => `col-${c}`} />
        <thead ref={headRef}>
          <tr>
            <HeaderCell
              keyName="name"
              label={columnLabel("name", lang)}
              sortBy={sortBy}
              sortDir={sortDir}
              onSort={onSort}
            />
            {columns.map((c) => (
              <HeaderCell
                key={c}
                keyName={c}
                className={`col-${c}`}
                label={columnLabel(c, lang)}
                sortBy={sortBy}
                sortDir={sortDir}
                onSort={onSort}
              />
            ))}
          </tr>
        </thead>
        <tbody>{body}</tbody>
      </table>
    </>
  );
}
