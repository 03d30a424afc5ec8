import { toOtherPane, transferToOtherPane } from "./paneTransfer";
import type { WindowAction } from "./types";

/** Moves the selection into the other pane; F6 in the dual-pane scheme, whatever a user binds. */
export const moveToOtherPane: WindowAction = {
  kind: "window",
  name: "moveToOtherPane",
  labelKey: "clip.mode.cut",
  keys: { explorer: null, dualpane: "F6" },
  enabled: (ctx, { paneId }) => toOtherPane(ctx, paneId) !== null,
  run: (ctx, { paneId }) => transferToOtherPane("move", ctx, paneId),
};
