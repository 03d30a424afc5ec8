import type { WorkspaceStore } from "../stores/workspace";
import type { DragPayload } from "../utils/dragDrop";
import { dropAction } from "../utils/paths";
import { panesShowing, transferBetweenPanes } from "./paneTransfer";
import type { ActionContext } from "./types";

/**
 * Entries of another pane dropped on pane `paneId`: moved within one drive, else copied. The
 * panes to refresh are chosen once the transfers are done, from the folders they show then.
 */
export function dropOnPane(
  ctx: ActionContext,
  driveRoots: readonly string[],
  destDir: string,
  payload: DragPayload,
  paneId: number,
): Promise<void> {
  const action = dropAction(payload.fromPath, destDir, driveRoots);
  return transferBetweenPanes(ctx, action, payload.paths, destDir, () => [
    ctx.pane(paneId),
    ...panesShowing(ctx, payload.fromPath),
  ]);
}

/** Entries of another pane dropped on pane `paneId`, moved or copied by the window's drives. */
export function dropPaths(ws: WorkspaceStore, destDir: string, payload: DragPayload, paneId: number): void {
  const roots = ws.get().drives.map((d) => d.root);
  void dropOnPane(ws, roots, destDir, payload, paneId);
}
