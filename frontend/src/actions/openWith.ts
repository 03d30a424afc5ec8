import { quickLaunchOpen } from "../api/commands";
import type { WindowAction } from "./types";

/** Opens the entry with a launcher; the request's `arg` is the launcher's id. */
export const openWith: WindowAction = {
  kind: "window",
  name: "openWith:",
  takesArg: true,
  labelKey: "ql.openWithTitle",
  run: async (_ctx, { path, arg }) => {
    await quickLaunchOpen(path, arg ?? "");
  },
};
