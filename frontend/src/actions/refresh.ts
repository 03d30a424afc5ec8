import { everywhere, type PaneAction } from "./types";

/** Reads the pane's folder again. In the dual-pane scheme F5 copies instead, ahead of this. */
export const refresh: PaneAction = {
  kind: "pane",
  name: "refresh",
  labelKey: "sc.refresh",
  menuLabelKey: "nav.refresh",
  keys: everywhere("F5"),
  rebindable: true,
  run: (pane) => pane.refresh(),
};
