import { toOtherPane, transferToOtherPane } from "./paneTransfer";
import type { WindowAction } from "./types";

/** Copies the selection into the other pane; F5 in the dual-pane scheme, whatever a user binds. */
export const copyToOtherPane: WindowAction = {
  kind: "window",
  name: "copyToOtherPane",
  labelKey: "clip.mode.copy",
  keys: { explorer: null, dualpane: "F5" },
  enabled: (ctx, { paneId }) => toOtherPane(ctx, paneId) !== null,
  run: (ctx, { paneId }) => transferToOtherPane("copy", ctx, paneId),
};
