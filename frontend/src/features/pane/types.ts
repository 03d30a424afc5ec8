// What a pane and the main window exchange.
import type { DragPayload } from "../../utils/dragDrop";

export type { PaneApi, PaneStats } from "../../stores/workspace";
export { DRAG_TYPE, type DragPayload } from "../../utils/dragDrop";

/** A pane draws what the workspace holds for `paneId`; drops on it go to the main window. */
export interface FilePaneProps {
  readonly paneId: number;
  readonly onDropPaths: (destDir: string, payload: DragPayload, paneId: number) => void;
}
