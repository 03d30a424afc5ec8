import { everywhere, type PaneAction } from "./types";

/** Opens the parent of the pane's folder. */
export const goUp: PaneAction = {
  kind: "pane",
  name: "goUp",
  labelKey: "sc.goUp",
  keys: everywhere("Backspace"),
  rebindable: true,
  run: (pane) => pane.goUp(),
};
