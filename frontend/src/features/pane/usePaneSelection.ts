// The selection as the views draw it, where a path stands among the shown entries, and what a
// click, a double-click and a right click on an item do.
import { useMemo } from "react";
import type { Entry } from "../../api/types";
import type { PaneModel, PaneState } from "./paneModel";
import type { IndexOf, ItemOps } from "./views/viewProps";

export function usePaneSelection(
  model: PaneModel,
  state: PaneState,
  shown: readonly Entry[],
  dragStart: ItemOps["dragStart"],
) {
  // Windowed views know their rows' positions; the map is built only when a view asks.
  const indexOf = useMemo<IndexOf>(() => {
    let positions: Map<string, number> | null = null;
    return (path) => {
      positions ??= new Map(shown.map((e, i) => [e.path, i]));
      return positions.get(path) ?? -1;
    };
  }, [shown]);
  const selected = useMemo(() => new Set(state.selection), [state.selection]);
  const ops = useMemo<ItemOps>(
    () => ({
      select: (entry, index, e) => model.select(entry.path, index, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }),
      open: (entry) => void model.open(entry),
      menu: (entry, index, e) => {
        e.preventDefault();
        e.stopPropagation();
        model.openEntryMenu(entry, index, e.clientX, e.clientY);
      },
      dragStart,
    }),
    [model, dragStart],
  );
  return { indexOf, selected, ops };
}
