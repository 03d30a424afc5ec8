import { everywhere, type PaneAction } from "./types";

/** Puts the selection on the page's clipboard to be copied. */
export const copy: PaneAction = {
  kind: "pane",
  name: "copy",
  labelKey: "sc.copy",
  keys: everywhere("Ctrl+C"),
  rebindable: true,
  run: (pane) => pane.copyToClipboard("copy"),
};
