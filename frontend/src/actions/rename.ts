import { everywhere, type PaneAction } from "./types";

/** Starts renaming the selected entry in place. */
export const rename: PaneAction = {
  kind: "pane",
  name: "rename",
  labelKey: "sc.rename",
  keys: everywhere("F2"),
  rebindable: true,
  run: (pane) => pane.renameSelection(),
};
