// Type-ahead: typed letters select the next entry whose name (or pinyin) begins with them, and
// the list area scrolls to it.
import { useEffect, type KeyboardEvent } from "react";
import type { Entry } from "../../api/types";
import { whenIdle } from "../../utils/idle";
import type { ResolvedView } from "../../utils/folderView";
import type { PaneModel } from "./paneModel";
import { scrollTargetFor } from "./typeAhead";
import type { ListArea } from "./useListArea";
import { tilesPerRow } from "./views/IconsView";

/** A key that type-ahead takes: one character other than a space, without Ctrl, Alt or Meta. */
function isTypeAheadKey(e: KeyboardEvent): boolean {
  return (
    [...e.key].length === 1 && e.key !== " " && !e.ctrlKey && !e.altKey && !e.metaKey && !e.nativeEvent.isComposing
  );
}

/** Answers the key handler of type-ahead, which tells whether it took the key. */
export function usePaneTypeAhead(
  model: PaneModel,
  shown: readonly Entry[],
  searching: boolean,
  view: ResolvedView,
  area: ListArea,
): (e: KeyboardEvent) => boolean {
  // The index follows the shown entries, built once the pane is drawn (or by the first typed
  // key, whichever comes first).
  useEffect(() => whenIdle(() => void model.indexShown(shown)), [model, shown]);

  const scrollToSelected = (index: number) => {
    if (view.viewMode === "columns") return;
    const { listRef, size, scrollTo } = area;
    const mode = view.viewMode === "icons" ? "icons" : "details";
    const from = listRef.current?.scrollTop ?? area.scrollTop;
    const target = scrollTargetFor(index, mode, tilesPerRow(size.width), size.height, from);
    if (target !== null) scrollTo(target);
    // Group headers and the grid's margin shift items from where the arithmetic puts them;
    // once drawn, the selected item is measured and brought fully into view.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const list = listRef.current;
        const item = list?.querySelector<HTMLElement>(".row.sel, .tile.sel");
        if (!list || !item) return;
        const a = list.getBoundingClientRect();
        const r = item.getBoundingClientRect();
        const head = list.querySelector("thead")?.getBoundingClientRect().height ?? 0;
        if (r.top < a.top + head) scrollTo(list.scrollTop - (a.top + head - r.top));
        else if (r.bottom > a.bottom) scrollTo(list.scrollTop + (r.bottom - a.bottom));
      }),
    );
  };

  return (e) => {
    if (!isTypeAheadKey(e) || searching || shown.length === 0) return false;
    const index = model.typeAhead(e.key, performance.now());
    if (index === null) return false;
    e.preventDefault();
    e.stopPropagation();
    scrollToSelected(index);
    return true;
  };
}
