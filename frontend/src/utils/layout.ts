// Pane layouts and the fixed sizes of the list views.

/** A pane layout: one pane, two side by side, one tall beside two stacked, or two by two. */
export type LayoutName = "one" | "two" | "three" | "grid";

/** The layouts in order, with their pane counts. */
export const LAYOUTS: ReadonlyArray<{ readonly name: LayoutName; readonly panes: 1 | 2 | 3 | 4 }> = Object.freeze([
  { name: "one", panes: 1 },
  { name: "two", panes: 2 },
  { name: "three", panes: 3 },
  { name: "grid", panes: 4 },
] as const);

/** The layout itself when it is one of the four, else "two". */
export function normalizeLayout(value: unknown): LayoutName {
  return LAYOUTS.find((l) => l.name === value)?.name ?? "two";
}

/** The number of panes of a layout; also the variant of its layout icon. */
export function paneCountOf(layout: LayoutName): 1 | 2 | 3 | 4 {
  return LAYOUTS.find((l) => l.name === layout)?.panes ?? 2;
}

/** Pixels per row of the details view. */
export const ROW_HEIGHT = 30;
/** Details rows rendered beyond the visible part on each side; columns items too. */
export const ROW_OVERSCAN = 8;
/** Pixels per item of a column in the columns view. */
export const COLUMN_ITEM_HEIGHT = 25;
/** Pixels per tile of the icons view. */
export const TILE_WIDTH = 110;
export const TILE_HEIGHT = 96;
