import { listDrives } from "../api";
import type { DragPayload } from "../utils/dragDrop";
import { dropAction } from "../utils/paths";
import { panesShowing, transferBetweenPanes } from "./paneTransfer";
import type { ActionContext } from "./types";

/**
 * The mount points as they are now: a disk mounted since start-up is a drive of its own. When the
 * back end cannot tell, none: a drop then copies, since a move could take a file off its disk.
 */
function currentDriveRoots(): Promise<string[]> {
  return listDrives().then(
    (drives) => drives.map((d) => d.root),
    (err: unknown) => {
      console.error("list_drives_cmd failed", err);
      return [];
    },
  );
}

/**
 * Entries of another pane dropped on pane `paneId`: moved within one drive, else copied. The
 * panes to refresh are chosen once the transfers are done, from the folders they show then.
 */
export async function dropOnPane(
  ctx: ActionContext,
  destDir: string,
  payload: DragPayload,
  paneId: number,
): Promise<void> {
  const action = dropAction(payload.fromPath, destDir, await currentDriveRoots());
  return transferBetweenPanes(ctx, action, payload.paths, destDir, () => [
    ctx.pane(paneId),
    ...panesShowing(ctx, payload.fromPath),
  ]);
}
