import type { WindowAction } from "./types";

/** Opens the template dialog for the folder; the pane is refreshed once the file is made. */
export const newFromTemplate: WindowAction = {
  kind: "window",
  name: "newFromTemplate",
  labelKey: "menu.newFromTemplate",
  run: (ctx, { path, paneId }) => ctx.openDialogs({ template: { dir: path, paneId } }),
};
