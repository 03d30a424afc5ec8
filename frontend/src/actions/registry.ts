// Every user action by name, and what the menus, the keys and the shortcut card read of them.
import type { MessageKey } from "../i18n/messages";
import { failureText } from "../utils/format";
import { samePath } from "../utils/paths";
import { ignoresAppKeys } from "../utils/shortcuts";
import { addToGroup } from "./addToGroup";
import { chooseLayout } from "./chooseLayout";
import { copy } from "./copy";
import { copyPath } from "./copyPath";
import { copyToOtherPane } from "./copyToOtherPane";
import { cut } from "./cut";
import { fav, unfav } from "./favourite";
import { folderSync } from "./folderSync";
import { goUp } from "./goUp";
import { moveToOtherPane } from "./moveToOtherPane";
import { newFromTemplate } from "./newFromTemplate";
import { nextViewMode } from "./nextViewMode";
import { openWith } from "./openWith";
import { paste } from "./paste";
import { preview } from "./preview";
import { refresh } from "./refresh";
import { rename } from "./rename";
import { reveal } from "./reveal";
import { selectAll } from "./selectAll";
import { toggleHidden } from "./toggleHidden";
import type {
  Action,
  ActionContext,
  ActionRequest,
  KeyScheme,
  MenuTarget,
  PaneAction,
  ToolbarAction,
  WindowAction,
} from "./types";

export const ACTIONS: readonly Action[] = [
  rename,
  refresh,
  goUp,
  copy,
  cut,
  paste,
  selectAll,
  reveal,
  preview,
  copyPath,
  fav,
  unfav,
  newFromTemplate,
  openWith,
  addToGroup,
  copyToOtherPane,
  moveToOtherPane,
  chooseLayout,
  toggleHidden,
  nextViewMode,
  folderSync,
];

const BY_NAME = new Map(ACTIONS.map((a) => [a.name, a]));

/** The action a name asks for, with the argument of one that takes it. */
export function actionNamed(text: string): { action: Action; arg?: string } | null {
  const exact = BY_NAME.get(text);
  if (exact && !(exact.kind === "window" && exact.takesArg)) return { action: exact };
  for (const a of ACTIONS) {
    if (a.kind === "window" && a.takesArg && text.startsWith(a.name))
      return { action: a, arg: text.slice(a.name.length) };
  }
  return null;
}

// ---- keys ----

/** The rebindable actions in binding order, with their default combinations and labels. */
export const SHORTCUT_ACTIONS = ACTIONS.filter((a): a is PaneAction => a.kind === "pane" && a.rebindable).map(
  (a) => ({ action: a.name, combo: a.keys?.explorer ?? "", labelKey: a.labelKey }) as const,
) satisfies ReadonlyArray<{ action: string; combo: string; labelKey: MessageKey }>;

export type ShortcutAction = string;
export type Bindings = Readonly<Record<ShortcutAction, string>>;

/** The bindings in force: the defaults with each stored override of the rebindable ones put in place. */
export function effectiveShortcuts(overrides: Readonly<Record<string, unknown>> | null | undefined): Bindings {
  const out: Record<string, string> = {};
  for (const { action, combo } of SHORTCUT_ACTIONS) {
    const stored = overrides && Object.hasOwn(overrides, action) ? overrides[action] : undefined;
    out[action] = typeof stored === "string" && stored !== "" ? stored : combo;
  }
  return out;
}

/** The action bound to `combo`; when two share it, the later one in binding order wins. */
export function actionForCombo(bindings: Bindings, combo: string): ShortcutAction | null {
  let found: ShortcutAction | null = null;
  for (const { action } of SHORTCUT_ACTIONS) if (bindings[action] === combo) found = action;
  return found;
}

/** The pane action bound to `combo`, or null. */
export function paneActionForCombo(bindings: Bindings, combo: string): PaneAction | null {
  const name = actionForCombo(bindings, combo);
  const action = name === null ? undefined : BY_NAME.get(name);
  return action?.kind === "pane" ? action : null;
}

/** The keyboard schemes in the order the settings offer them. */
export const KEY_SCHEMES: readonly KeyScheme[] = ["explorer", "dualpane"];

/** The scheme a stored keymap preference names; anything unknown is the default scheme. */
export function schemeOf(keymap: string): KeyScheme {
  return keymap === "dualpane" ? "dualpane" : "explorer";
}

const FIXED = ACTIONS.filter((a): a is WindowAction => a.kind === "window" && a.keys !== undefined);

/** The window action that `key` is fixed to in `scheme`, whatever a user binds; or null. */
export function fixedKeyAction(scheme: KeyScheme, key: string): WindowAction | null {
  return FIXED.find((a) => a.keys?.[scheme] === key) ?? null;
}

// ---- the main toolbar ----

/** The main toolbar's buttons, left to right. */
export const TOOLBAR_ACTIONS: readonly ToolbarAction[] = [chooseLayout, toggleHidden, nextViewMode, folderSync];

// ---- menus and the system menu's choices ----

type MenuAction = PaneAction | WindowAction;

const ENTRY_MENU: readonly MenuAction[] = [reveal, preview, copyPath, fav, unfav];
const BACKGROUND_MENU: readonly MenuAction[] = [paste, fav, unfav, newFromTemplate, refresh];
// Where no system menu offers them, the in-app entry menu gives a mouse user the clipboard.
const IN_APP_ENTRY_MENU: readonly PaneAction[] = [copy, cut];
const IN_MENUS = new Set<Action>([...ENTRY_MENU, ...BACKGROUND_MENU, ...IN_APP_ENTRY_MENU, openWith, addToGroup]);

/** The menu label of an action, in a menu opened on an entry or on the folder background. */
function menuLabel(a: MenuAction, background: boolean): MessageKey {
  if (a.kind === "pane") return a.menuLabelKey ?? a.labelKey;
  return (background ? a.backgroundLabelKey : undefined) ?? a.labelKey;
}

/** The program's own actions a menu opened on `target` offers, in menu order (launchers and
 * groups, which come after, are the menus' own). */
export function menuActions(target: MenuTarget): { readonly action: string; readonly labelKey: MessageKey }[] {
  return (target.background ? BACKGROUND_MENU : ENTRY_MENU)
    .filter((a) => a.kind === "pane" || !a.offeredIn || a.offeredIn(target))
    .map((a) => ({ action: a.name, labelKey: menuLabel(a, target.background) }));
}

/** The pane's own actions the in-app entry menu offers after open, in menu order. */
export function inAppEntryActions(): { readonly action: string; readonly labelKey: MessageKey }[] {
  return IN_APP_ENTRY_MENU.map((a) => ({ action: a.name, labelKey: menuLabel(a, false) }));
}

/**
 * Carries out an action chosen in a menu, as "ctx-app-action" {action, path, paneId} brings it;
 * anything unknown is ignored, and a failure becomes the note.
 */
export async function runAppAction(payload: unknown, ctx: ActionContext): Promise<void> {
  if (typeof payload !== "object" || payload === null) return;
  const { action: name, path, paneId } = payload as Record<string, unknown>;
  if (typeof name !== "string" || typeof path !== "string") return;
  const found = actionNamed(name);
  if (!found) return;
  const { action, arg } = found;
  if (action.kind === "toolbar" || !IN_MENUS.has(action)) return;
  const request: ActionRequest = { path, paneId: typeof paneId === "number" ? paneId : -1, arg };
  const pane = ctx.pane(request.paneId);
  try {
    if (action.kind === "pane") {
      if (pane) action.run(pane);
      return;
    }
    // A choice in the background menu of a pane whose folder could not be read would act on the
    // folder behind its card, which the user does not see: the card's reason is noted instead.
    if (pane && samePath(path, pane.getCwd()) && pane.refusesTransfers()) return;
    await action.run(ctx, request);
  } catch (e) {
    ctx.note(failureText(e));
  }
}

/**
 * A key press that reached the window: runs the action the scheme fixes the key to, with any
 * modifiers held, on the active pane, unless it is disabled now; a run takes the key's default.
 */
export function runWindowKey(
  e: Pick<KeyboardEvent, "key" | "target" | "preventDefault">,
  keymap: string,
  ctx: ActionContext,
  activePane: number,
): void {
  const action = fixedKeyAction(schemeOf(keymap), e.key);
  if (!action || ignoresAppKeys(e)) return;
  const request: ActionRequest = { path: "", paneId: activePane };
  if (action.enabled && !action.enabled(ctx, request)) return;
  e.preventDefault();
  void action.run(ctx, request);
}
