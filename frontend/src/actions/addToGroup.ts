import { sideGroupItemAdd } from "../api/commands";
import { translate } from "../i18n/translate";
import type { WindowAction } from "./types";

/** Adds the entry to a sidebar group; the request's `arg` is the group's id. */
export const addToGroup: WindowAction = {
  kind: "window",
  name: "groupAdd:",
  takesArg: true,
  labelKey: "group.addTo",
  run: async (ctx, { path, arg }) => {
    ctx.adopt(await sideGroupItemAdd(arg ?? "", path));
    ctx.note(translate("group.added"));
  },
};
