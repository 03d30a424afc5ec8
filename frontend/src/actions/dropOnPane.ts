import { fsDevices } from "../api/commands";
import type { DragPayload } from "../utils/dragDrop";
import { dropAction, isSlashPath } from "../utils/paths";
import { panesShowing, transferBetweenPanes } from "./paneTransfer";
import type { ActionContext } from "./types";

/**
 * Move or copy, decided when the drop happens: between two local folders it moves only when
 * the back end finds both on one file system, whatever the sidebar lists (a tmpfs at /tmp, a
 * disk mounted since start-up). When it cannot tell, the drop copies, since a move could take
 * a file off its disk.
 */
async function actionForDrop(from: string, to: string): Promise<"move" | "copy"> {
  if (!isSlashPath(from) || !isSlashPath(to)) return dropAction(from, to);
  try {
    const [a, b] = await fsDevices([from, to]);
    return a != null && a === b ? "move" : "copy";
  } catch (err: unknown) {
    console.error("fs_devices_cmd failed", err);
    return "copy";
  }
}

/**
 * Entries of another pane dropped on pane `paneId`: moved within one file system, else copied.
 * The panes to refresh are chosen once the transfers are done, from the folders they show then.
 */
export async function dropOnPane(
  ctx: ActionContext,
  destDir: string,
  payload: DragPayload,
  paneId: number,
): Promise<void> {
  const action = await actionForDrop(payload.fromPath, destDir);
  return transferBetweenPanes(ctx, action, payload.paths, destDir, () => [
    ctx.pane(paneId),
    ...panesShowing(ctx, payload.fromPath),
  ]);
}
