import { openPath } from "../api";
import type { WindowAction } from "./types";

/** Shows the entry in the system's file browser. */
export const reveal: WindowAction = {
  kind: "window",
  name: "reveal",
  labelKey: "menu.reveal",
  run: (_ctx, { path }) => openPath(path, true),
};
