// What a pane and the main window exchange.

export type { PaneApi, PaneStats } from "../../stores/workspace";

/** Entries dragged from a pane, carried under `DRAG_TYPE` as JSON. */
export interface DragPayload {
  readonly paths: string[];
  readonly fromPath: string;
}

export const DRAG_TYPE = "application/x-cv-paths";

/** A pane draws what the workspace holds for `paneId`; drops on it go to the main window. */
export interface FilePaneProps {
  readonly paneId: number;
  readonly onDropPaths: (destDir: string, payload: DragPayload, paneId: number) => void;
}
