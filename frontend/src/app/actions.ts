// The application actions that the pane menus and the native context menu send back as
// "ctx-app-action" {action, path, paneId}, and the copies and moves between panes.
import { favAdd, favRemove, openPath } from "../api";
import type { AppState } from "../api/types";
import { quickLaunchOpen, sideGroupItemAdd } from "../api/commands";
import type { DialogState } from "../stores/dialogState";
import { transferNote } from "../utils/transferNote";
import { translate } from "../i18n/translate";
import { failureText } from "../utils/format";
import { baseName, dropAction, samePath } from "../utils/paths";
import { GROUP_ADD, OPEN_WITH } from "../features/pane/menus";
import { transferAll, type TransferAction } from "../api/transfer";
import type { DragPayload, PaneApi } from "../features/pane/types";


/** What the actions need of the main window. */
export interface ActionContext {
  note(text: string): void;
  adopt(state: AppState): void;
  pane(paneId: number): PaneApi | undefined;
  panes(): PaneApi[];
  openDialogs(patch: Partial<DialogState>): void;
}

function noteFailure(ctx: ActionContext, e: unknown): void {
  ctx.note(failureText(e));
}

/** Puts `text` on the system clipboard; a copy through a hidden field where the clipboard interface refuses. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const field = document.createElement("textarea");
    field.value = text;
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.appendChild(field);
    field.select();
    let ok = false;
    try {
      ok = document.execCommand("copy");
    } catch {
      ok = false;
    }
    field.remove();
    return ok;
  }
}

/** Carries out one application action; anything unknown is ignored. */
export async function runAppAction(payload: unknown, ctx: ActionContext): Promise<void> {
  if (typeof payload !== "object" || payload === null) return;
  const { action, path, paneId } = payload as Record<string, unknown>;
  if (typeof action !== "string" || typeof path !== "string") return;
  const id = typeof paneId === "number" ? paneId : -1;
  try {
    if (action.startsWith(OPEN_WITH)) {
      await quickLaunchOpen(path, action.slice(OPEN_WITH.length));
      return;
    }
    if (action.startsWith(GROUP_ADD)) {
      ctx.adopt(await sideGroupItemAdd(action.slice(GROUP_ADD.length), path));
      ctx.note(translate("group.added"));
      return;
    }
    switch (action) {
      case "reveal":
        await openPath(path, true);
        return;
      case "preview":
        ctx.openDialogs({ preview: { name: baseName(path), path } });
        return;
      case "copyPath":
        if (await copyText(path)) ctx.note(translate("menu.copyPath"));
        return;
      case "newFromTemplate":
        ctx.openDialogs({ template: { dir: path, paneId: id } });
        return;
      case "paste":
        ctx.pane(id)?.paste();
        return;
      case "refresh":
        ctx.pane(id)?.refresh();
        return;
      case "fav":
        ctx.adopt(await favAdd(path));
        ctx.note(translate("fav.add"));
        return;
      case "unfav":
        ctx.adopt(await favRemove(path));
        ctx.note(translate("fav.remove"));
        return;
    }
  } catch (e) {
    noteFailure(ctx, e);
  }
}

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

/** The registered panes that show `folder`. */
export function panesShowing(ctx: ActionContext, folder: string): PaneApi[] {
  return ctx.panes().filter((p) => samePath(p.getCwd(), folder));
}
