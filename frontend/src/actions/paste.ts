import { everywhere, type PaneAction } from "./types";

/** Copies or moves the clipboard's entries into the pane's folder. */
export const paste: PaneAction = {
  kind: "pane",
  name: "paste",
  labelKey: "sc.paste",
  menuLabelKey: "clip.paste",
  keys: everywhere("Ctrl+V"),
  rebindable: true,
  run: (pane) => pane.paste(),
};
