// The list area's scroll position and size, as the windowed views draw by them.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { PaneModel } from "./paneModel";

export interface ListArea {
  readonly listRef: RefObject<HTMLDivElement | null>;
  /** The position as drawn: 0 in a new scroll epoch until the list is scrolled. */
  readonly scrollTop: number;
  /** The inner size, without the scrollbars, and the whole width, with them. */
  readonly size: { readonly width: number; readonly height: number; readonly outerWidth: number };
  /** Follows a scroll event; only windowed views draw by it. */
  onScroll(top: number): void;
  /** Scrolls the list area to `top` and draws it there. */
  scrollTo(top: number): void;
}

/** `windowed`: whether the view on show draws by scroll position. */
export function useListArea(model: PaneModel, scrollEpoch: number, windowed: boolean): ListArea {
  const listRef = useRef<HTMLDivElement>(null);
  // A new scroll epoch starts at the top, so the first drawing of a new folder already has
  // its first rows.
  const [scroll, setScroll] = useState({ epoch: 0, top: 0 });
  const scrollTop = scroll.epoch === scrollEpoch ? scroll.top : 0;
  const setScrollTop = (top: number) => setScroll({ epoch: model.get().scrollEpoch, top });
  // Read before the new rows are committed, while the page's layout is still clean.
  const epochSeen = useRef(scrollEpoch);
  const topBeforeEpoch = useRef(0);
  if (epochSeen.current !== scrollEpoch) {
    epochSeen.current = scrollEpoch;
    topBeforeEpoch.current = listRef.current?.scrollTop ?? 0;
  }
  const [size, setSize] = useState({ width: 0, height: 0, outerWidth: 0 });

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const read = () => setSize({ width: el.clientWidth, height: el.clientHeight, outerWidth: el.offsetWidth });
    read();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(read);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Setting the position lays the page out at once; a list already at the top is left alone.
  useLayoutEffect(() => {
    if (listRef.current && topBeforeEpoch.current !== 0) listRef.current.scrollTop = 0;
    topBeforeEpoch.current = 0;
  }, [scrollEpoch]);

  // Only the windowed views draw by scroll position; the others need no render per scroll event.
  useLayoutEffect(() => {
    if (windowed && listRef.current) setScroll({ epoch: model.get().scrollEpoch, top: listRef.current.scrollTop });
  }, [windowed, model]);

  return {
    listRef,
    scrollTop,
    size,
    onScroll: (top) => {
      if (windowed) setScrollTop(top);
    },
    scrollTo: (top) => {
      if (listRef.current) listRef.current.scrollTop = top;
      setScrollTop(top);
    },
  };
}
