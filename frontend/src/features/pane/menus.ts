// The items of the pane's context menus: the application's own actions for an entry or for the
// folder background, and the in-app menu that adds open, rename and delete.
import type { MessageKey } from "../../i18n/messages";
import { translateKey } from "../../i18n/translate";

export interface MenuItem {
  readonly action: string;
  readonly label: string;
  readonly danger?: boolean;
}

export interface MenuLauncher {
  readonly id: string;
  readonly name: string;
  readonly scope: string;
}

export interface MenuGroup {
  readonly id: string;
  readonly name: string;
}

export const OPEN_WITH = "openWith:";
export const GROUP_ADD = "groupAdd:";

const item = (action: string, key: MessageKey, params?: Record<string, string>): MenuItem => ({
  action,
  label: translateKey(key, params),
});

const openWith = (launchers: readonly MenuLauncher[], fits: (scope: string) => boolean) =>
  launchers.filter((l) => fits(l.scope)).map((l) => item(OPEN_WITH + l.id, "ql.openWithTitle", { name: l.name }));

const groupAdd = (groups: readonly MenuGroup[]) => groups.map((g) => item(GROUP_ADD + g.id, "group.addTo", { name: g.name }));

const forFolders = (scope: string) => scope === "both" || scope === "dir";

export function entryMenuItems(
  entry: { readonly isDir: boolean },
  isFavourite: boolean,
  launchers: readonly MenuLauncher[],
  groups: readonly MenuGroup[],
): MenuItem[] {
  const fits = entry.isDir ? forFolders : (scope: string) => scope === "both" || scope === "file";
  return [
    item("reveal", "menu.reveal"),
    ...(entry.isDir ? [] : [item("preview", "menu.preview")]),
    item("copyPath", "menu.copyPath"),
    isFavourite ? item("unfav", "fav.remove") : item("fav", "fav.add"),
    ...openWith(launchers, fits),
    ...groupAdd(groups),
  ];
}

export function backgroundMenuItems(
  isFavourite: boolean,
  launchers: readonly MenuLauncher[],
  groups: readonly MenuGroup[],
): MenuItem[] {
  return [
    item("paste", "clip.paste"),
    isFavourite ? item("unfav", "fav.folder.remove") : item("fav", "fav.folder.add"),
    item("newFromTemplate", "menu.newFromTemplate"),
    item("refresh", "nav.refresh"),
    ...openWith(launchers, forFolders),
    ...groupAdd(groups),
  ];
}

/** The in-app menu of an entry: open, rename and delete (local entries only), then the actions
 * but reveal, which needs the system's own file browser. Launchers, groups and the preview take
 * local paths only, so a remote entry is offered none of them. */
export function paneEntryMenuItems(
  entry: { readonly isDir: boolean },
  local: boolean,
  isFavourite: boolean,
  launchers: readonly MenuLauncher[],
  groups: readonly MenuGroup[],
): MenuItem[] {
  const shared = local
    ? entryMenuItems(entry, isFavourite, launchers, groups)
    : entryMenuItems(entry, isFavourite, [], []).filter((i) => i.action !== "preview");
  return [
    item("open", "menu.open"),
    ...(local ? [item("rename", "menu.rename"), { ...item("delete", "common.delete"), danger: true }] : []),
    ...shared.filter((i) => i.action !== "reveal"),
  ];
}
