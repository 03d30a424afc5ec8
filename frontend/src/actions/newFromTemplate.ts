import { translate } from "../i18n/translate";
import type { WorkspaceStore } from "../stores/workspace";
import type { WindowAction } from "./types";

/** Opens the template dialog for the folder; the pane is refreshed once the file is made. */
export const newFromTemplate: WindowAction = {
  kind: "window",
  name: "newFromTemplate",
  labelKey: "menu.newFromTemplate",
  run: (ctx, { path, paneId }) => ctx.openDialogs({ template: { dir: path, paneId } }),
};

/** After a file was made from a template: notes it and refreshes the pane it was made from. */
export function templateCreated(ws: WorkspaceStore, name: string): void {
  ws.note(translate("tpl.created", { name }));
  const paneId = ws.get().dialogs.template?.paneId;
  ws.openDialogs({ template: null });
  if (paneId !== undefined) ws.pane(paneId)?.refresh();
}
