// The items of the pane's context menus: the program's actions for an entry or for the folder
// background, as the action registry offers them, and the in-app menu that adds open, rename
// and delete.
import type { MessageKey } from "../../i18n/messages";
import { translateKey } from "../../i18n/translate";
import { addToGroup } from "../../actions/addToGroup";
import { openWith } from "../../actions/openWith";
import { inAppEntryActions, menuActions } from "../../actions/registry";
import type { MenuTarget } from "../../actions/types";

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

export const OPEN_WITH = openWith.name;
export const GROUP_ADD = addToGroup.name;

const item = (action: string, key: MessageKey, params?: Record<string, string>): MenuItem => ({
  action,
  label: translateKey(key, params),
});

const openWithItems = (launchers: readonly MenuLauncher[], fits: (scope: string) => boolean) =>
  launchers.filter((l) => fits(l.scope)).map((l) => item(OPEN_WITH + l.id, openWith.labelKey, { name: l.name }));

const groupAddItems = (groups: readonly MenuGroup[]) =>
  groups.map((g) => item(GROUP_ADD + g.id, addToGroup.labelKey, { name: g.name }));

const forFolders = (scope: string) => scope === "both" || scope === "dir";

const ownItems = (target: MenuTarget) => menuActions(target).map((a) => item(a.action, a.labelKey));

export function entryMenuItems(
  entry: { readonly isDir: boolean },
  isFavourite: boolean,
  launchers: readonly MenuLauncher[],
  groups: readonly MenuGroup[],
): MenuItem[] {
  const fits = entry.isDir ? forFolders : (scope: string) => scope === "both" || scope === "file";
  return [
    ...ownItems({ background: false, isDir: entry.isDir, favourite: isFavourite }),
    ...openWithItems(launchers, fits),
    ...groupAddItems(groups),
  ];
}

export function backgroundMenuItems(
  isFavourite: boolean,
  launchers: readonly MenuLauncher[],
  groups: readonly MenuGroup[],
): MenuItem[] {
  return [
    ...ownItems({ background: true, isDir: true, favourite: isFavourite }),
    ...openWithItems(launchers, forFolders),
    ...groupAddItems(groups),
  ];
}

/** The in-app menu of an entry: open, copy and cut, rename and delete (local entries only), then the actions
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
    ...inAppEntryActions().map((a) => item(a.action, a.labelKey)),
    ...(local ? [item("rename", "menu.rename"), { ...item("delete", "common.delete"), danger: true }] : []),
    ...shared.filter((i) => i.action !== "reveal"),
  ];
}
