import { everywhere, type PaneAction } from "./types";

/** Selects every shown entry. */
export const selectAll: PaneAction = {
  kind: "pane",
  name: "selectAll",
  labelKey: "sc.selectAll",
  keys: everywhere("Ctrl+A"),
  rebindable: true,
  run: (pane) => pane.selectAll(),
};
