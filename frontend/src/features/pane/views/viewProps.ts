// What every pane view receives from its pane.
import type { DragEvent, MouseEvent } from "react";
import type { Entry } from "../../../api/types";

/** The pane's operations on one item; a view only forwards its events to them. */
export interface ItemOps {
  select(entry: Entry, index: number, e: MouseEvent): void;
  open(entry: Entry): void;
  menu(entry: Entry, index: number, e: MouseEvent): void;
  dragStart(entry: Entry, e: DragEvent): void;
}

/** The rename in progress and the operations of its field. */
export interface RenameOps {
  readonly path: string | null;
  readonly text: string;
  change(text: string): void;
  commit(): void;
  cancel(): void;
}

/** The colour of an entry's name, or null. */
export type ColorOf = (entry: Entry) => string | null;

/** The position of a path among the pane's shown entries, or -1. */
export type IndexOf = (path: string) => number;
