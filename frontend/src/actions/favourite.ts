import { favAdd, favRemove } from "../api";
import { translate } from "../i18n/translate";
import type { WindowAction } from "./types";

/** Adds the entry, or the folder shown, to the favourites. */
export const fav: WindowAction = {
  kind: "window",
  name: "fav",
  labelKey: "fav.add",
  backgroundLabelKey: "fav.folder.add",
  offeredIn: (t) => !t.favourite,
  run: async (ctx, { path }) => {
    ctx.adopt(await favAdd(path));
    ctx.note(translate("fav.add"));
  },
};

/** Takes the entry, or the folder shown, out of the favourites. */
export const unfav: WindowAction = {
  kind: "window",
  name: "unfav",
  labelKey: "fav.remove",
  backgroundLabelKey: "fav.folder.remove",
  offeredIn: (t) => t.favourite,
  run: async (ctx, { path }) => {
    ctx.adopt(await favRemove(path));
    ctx.note(translate("fav.remove"));
  },
};
