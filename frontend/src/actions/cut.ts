import { everywhere, type PaneAction } from "./types";

/** Puts the selection on the page's clipboard to be moved. */
export const cut: PaneAction = {
  kind: "pane",
  name: "cut",
  labelKey: "sc.cut",
  keys: everywhere("Ctrl+X"),
  rebindable: true,
  run: (pane) => pane.copyToClipboard("cut"),
};
