// Windowed rendering: which items of a long uniform list to draw for a scroll position, and
// the empty space that stands in for the rest.

export interface WindowInput {
  readonly count: number;
  readonly rowHeight: number;
  readonly scrollTop: number;
  readonly viewportHeight: number;
  readonly overscan?: number;
}

/** Items from `start` (included) to `end` (excluded), with `padTop` above and `padBottom` below. */
export interface WindowRange {
  readonly start: number;
  readonly end: number;
  readonly padTop: number;
  readonly padBottom: number;
  readonly totalHeight: number;
}

const NOTHING: WindowRange = { start: 0, end: 0, padTop: 0, padBottom: 0, totalHeight: 0 };

export function visibleWindow({ count, rowHeight, scrollTop, viewportHeight, overscan }: WindowInput): WindowRange {
  const over = Math.max(0, overscan ?? 0);
  if (count <= 0 || rowHeight <= 0) return NOTHING;
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const visible = Math.ceil(Math.max(0, viewportHeight) / rowHeight);
  const start = Math.min(count, Math.max(0, first - over));
  const end = Math.min(count, first + visible + over);
  return {
    start,
    end,
    padTop: start * rowHeight,
    padBottom: (count - end) * rowHeight,
    totalHeight: count * rowHeight,
  };
}
