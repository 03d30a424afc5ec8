import { baseName } from "../utils/paths";
import type { WindowAction } from "./types";

/** Opens the text preview of a file. */
export const preview: WindowAction = {
  kind: "window",
  name: "preview",
  labelKey: "menu.preview",
  offeredIn: (t) => !t.background && !t.isDir,
  run: (ctx, { path }) => ctx.openDialogs({ preview: { name: baseName(path), path } }),
};
