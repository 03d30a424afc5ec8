import type { ToolbarAction } from "./types";

/** Opens the folder sync dialog, which starts from the panes' folders. */
export const folderSync: ToolbarAction = {
  kind: "toolbar",
  name: "folderSync",
  labelKey: "sync.title",
  run: (ws) => ws.openDialogs({ sync: true }),
};
