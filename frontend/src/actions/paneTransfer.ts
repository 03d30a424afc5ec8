// Copies and moves between panes, shared by the dual-pane keys and drops.
import { transferAll, type TransferAction } from "../api/transfer";
import type { PaneApi } from "../stores/workspace";
import { samePath } from "../utils/paths";
import { transferNote } from "../utils/transferNote";
import type { ActionContext } from "./types";

/** Transfers `paths` into `destDir` one by one, notes the counts and refreshes the panes involved. */
export async function transferBetweenPanes(
  ctx: ActionContext,
  action: TransferAction,
  paths: readonly string[],
  destDir: string,
  refresh: () => readonly (PaneApi | undefined)[],
): Promise<void> {
  const { done, failed } = await transferAll(action, paths, destDir);
  ctx.note(transferNote(action, done, failed));
  for (const pane of refresh()) pane?.refresh();
}

/** The registered panes that show `folder`. */
export function panesShowing(ctx: ActionContext, folder: string): PaneApi[] {
  return ctx.panes().filter((p) => samePath(p.getCwd(), folder));
}

/** The selection of pane `paneId` and the folder of the first other pane, when both are there. */
export function toOtherPane(ctx: ActionContext, paneId: number) {
  const source = ctx.pane(paneId);
  const target = source && ctx.panes().find((p) => p !== source);
  if (!source || !target) return null;
  const paths = source.getSelectedPaths();
  const destDir = target.getCwd();
  return paths.length === 0 || destDir === "" ? null : { source, target, paths, destDir };
}

/** Copies or moves the selection of the request's pane into the first other pane. */
export function transferToOtherPane(action: TransferAction, ctx: ActionContext, paneId: number): Promise<void> {
  const found = toOtherPane(ctx, paneId);
  if (!found) return Promise.resolve();
  const { source, target, paths, destDir } = found;
  if (target.refusesTransfers()) return Promise.resolve();
  return transferBetweenPanes(ctx, action, paths, destDir, () => [source, target]);
}
