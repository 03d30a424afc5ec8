// Dropping entries on the shelf, and copying or moving the whole shelf into the active pane.
import { shelfAdd, shelfRemove } from "../../api/commands";
import type { AppState, ShelfItem } from "../../api/types";
import { transferNote } from "../../utils/transferNote";
import { translate } from "../../i18n/translate";
import { failureText } from "../../utils/format";
import { isRemote } from "../../utils/remote";
import { transferAll, type TransferAction } from "../../api/transfer";
import type { PaneApi } from "../../stores/workspace";

/** What the shelf actions need of the main window. */
export interface ShelfContext {
  note(text: string): void;
  adopt(state: AppState): void;
}

/** Adds the local ones of `paths` to the shelf; remote ones cannot be shelved and are counted. */
export async function dropOnShelf(ctx: ShelfContext, paths: readonly string[]): Promise<void> {
  const local = paths.filter((p) => !isRemote(p));
  const skipped = paths.length - local.length;
  const skipNote = translate("shelf.remoteSkip", { count: skipped });
  if (local.length === 0) {
    ctx.note(skipNote);
    return;
  }
  try {
    ctx.adopt(await shelfAdd(local));
  } catch (e) {
    ctx.note(failureText(e));
    return;
  }
  const added = translate("shelf.added", { count: local.length });
  ctx.note(skipped > 0 ? `${added} · ${skipNote}` : added);
}

/**
 * Copies or moves every shelf item, one at a time, into the active pane's folder. Moved items
 * leave the shelf; failed ones and copied ones stay.
 */
export async function transferShelf(
  ctx: ShelfContext,
  action: TransferAction,
  shelf: readonly Pick<ShelfItem, "path">[],
  pane: PaneApi | undefined,
): Promise<void> {
  const target = pane?.getCwd() ?? "";
  if (target === "" || isRemote(target)) {
    ctx.note(translate("sync.remoteUnsupported"));
    return;
  }
  if (shelf.length === 0 || pane?.refusesTransfers()) return;
  const { done, failed, donePaths } = await transferAll(
    action,
    shelf.map((item) => item.path),
    target,
  );
  const moved = action === "move" ? donePaths : [];
  if (moved.length > 0) {
    try {
      ctx.adopt(await shelfRemove(moved));
    } catch (err) {
      console.error("shelf_remove failed", err);
    }
  }
  ctx.note(transferNote(action, done, failed));
  pane?.refresh();
}
