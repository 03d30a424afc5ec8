// The icons view: a grid of tiles, windowed by tile rows while it is not grouped.
import { memo, type MouseEvent } from "react";
import type { Entry } from "../../../api/types";
import { TILE_HEIGHT, TILE_WIDTH } from "../../../utils/layout";
import type { Group } from "./groupEntries";
import { colorStyle, drawnPaths, EntryIcon, GroupToggle, RenameField } from "./parts";
import type { ColorOf, IndexOf, ItemOps, RenameOps } from "./viewProps";
import { visibleWindow } from "./visibleWindow";

/** Taken from the list area's width before tiles are counted. */
const GRID_MARGIN = 16;
const TILE_ROW_OVERSCAN = 2;
const TILE_ICON_SIZE = 34;

export function tilesPerRow(width: number): number {
  return Math.max(1, Math.floor((width - GRID_MARGIN) / TILE_WIDTH));
}

export interface IconsViewProps {
  readonly entries: readonly Entry[];
  readonly groups: readonly Group<Entry>[];
  readonly collapsed: ReadonlySet<string>;
  readonly onToggleGroup: (key: string) => void;
  readonly indexOf: IndexOf;
  readonly selected: ReadonlySet<string>;
  readonly colorOf: ColorOf;
  readonly scrollTop: number;
  readonly viewportWidth: number;
  readonly viewportHeight: number;
  readonly ops: ItemOps;
  readonly rename: RenameOps;
}

interface TileProps {
  readonly entry: Entry;
  readonly index: number;
  /** Position within its grid. */
  readonly slot: number;
  readonly perRow: number;
  readonly selected: boolean;
  readonly color: string | null;
  readonly ops: ItemOps;
  readonly rename: RenameOps | null;
  readonly renameText: string;
}

const Tile = memo(function Tile({ entry, index, slot, perRow, selected, color, ops, rename, renameText }: TileProps) {
  const style = {
    left: (slot % perRow) * TILE_WIDTH,
    top: Math.floor(slot / perRow) * TILE_HEIGHT,
    width: TILE_WIDTH,
    height: TILE_HEIGHT,
  };
  const handlers = {
    className: selected ? "tile sel" : "tile",
    title: entry.name,
    style,
    onClick: (e: MouseEvent) => ops.select(entry, index, e),
    onDoubleClick: () => ops.open(entry),
    onContextMenu: (e: MouseEvent) => ops.menu(entry, index, e),
  };
  // A text field cannot sit inside a button, so a tile being renamed is a plain block.
  if (rename) {
    return (
      <div {...handlers} role="button">
        <EntryIcon isDir={entry.isDir} size={TILE_ICON_SIZE} />
        <RenameField
          isDir={entry.isDir}
          text={renameText}
          onChange={rename.change}
          onCommit={rename.commit}
          onCancel={rename.cancel}
        />
      </div>
    );
  }
  return (
    <button type="button" {...handlers} draggable onDragStart={(e) => ops.dragStart(entry, e)}>
      <EntryIcon isDir={entry.isDir} size={TILE_ICON_SIZE} />
      <span className="tile-name" style={colorStyle(color)}>
        {entry.name}
      </span>
    </button>
  );
});

export function IconsView(props: IconsViewProps) {
  const { entries, groups, collapsed, rename } = props;
  const perRow = tilesPerRow(props.viewportWidth);
  const drawn = drawnPaths();
  const tile = (entry: Entry, slot: number, index: number) => {
    const { key, first } = drawn(entry.path);
    const renaming = first && rename.path === entry.path;
    return (
      <Tile
        key={key}
        entry={entry}
        index={index}
        slot={slot}
        perRow={perRow}
        selected={props.selected.has(entry.path)}
        color={props.colorOf(entry)}
        ops={props.ops}
        rename={renaming ? rename : null}
        renameText={renaming ? rename.text : ""}
      />
    );
  };
  const gridHeight = (count: number) => Math.ceil(count / perRow) * TILE_HEIGHT;

  if (groups.length > 0) {
    return (
      <div className="icons-grouped">
        {groups.map((g) => (
          <div key={g.key} className="icons-bucket">
            <div className="group-row">
              <GroupToggle group={g} collapsed={collapsed.has(g.key)} onToggle={props.onToggleGroup} />
            </div>
            {!collapsed.has(g.key) && (
              <div className="icon-grid" style={{ height: gridHeight(g.items.length) }}>
                {g.items.map((entry, slot) => tile(entry, slot, props.indexOf(entry.path)))}
              </div>
            )}
          </div>
        ))}
      </div>
    );
  }

  const w = visibleWindow({
    count: Math.ceil(entries.length / perRow),
    rowHeight: TILE_HEIGHT,
    scrollTop: props.scrollTop,
    viewportHeight: props.viewportHeight,
    overscan: TILE_ROW_OVERSCAN,
  });
  const first = w.start * perRow;
  return (
    <div className="icons-grouped">
      <div className="icons-bucket">
        <div className="icon-grid" style={{ height: gridHeight(entries.length) }}>
          {entries.slice(first, w.end * perRow).map((e, i) => tile(e, first + i, first + i))}
        </div>
      </div>
    </div>
  );
}
