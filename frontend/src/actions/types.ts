// The shape of a user action and of what it acts on. Each action lives in its own file; the
// registry lists them for the menus, the toolbar, the keys and the shortcut card.
import type { AppState, Keymap } from "../api/types";
import type { MessageKey } from "../i18n/messages";
import type { ClipMode } from "../stores/ClipboardStore";
import type { DialogState } from "../stores/dialogState";
import type { PaneApi, WorkspaceState, WorkspaceStore } from "../stores/workspace";

/** The keyboard schemes a user can choose between: the back end's keymap words. */
export type KeyScheme = Keymap;

/** An action's default key combination in each scheme; null where the scheme gives it none. */
export type SchemeKeys = Readonly<Record<KeyScheme, string | null>>;

/** What the window offers its actions. */
export interface ActionContext {
  note(text: string): void;
  adopt(state: AppState): void;
  pane(paneId: number): PaneApi | undefined;
  /** The registered panes, in pane order. */
  panes(): PaneApi[];
  openDialogs(patch: Partial<DialogState>): void;
}

/** Where an action was asked for: the entry or folder it is about, and the pane. */
export interface ActionRequest {
  readonly path: string;
  readonly paneId: number;
  /** What follows the name of an action that takes one, such as a launcher's id. */
  readonly arg?: string;
}

/** What a menu is opened on, to decide which actions it offers. */
export interface MenuTarget {
  /** True for the folder background, false for an entry. */
  readonly background: boolean;
  readonly isDir: boolean;
  readonly favourite: boolean;
}

interface ActionBase {
  readonly name: string;
  /** The label in the shortcut card and, unless a menu label is given, in menus. */
  readonly labelKey: MessageKey;
  /** Default keys; an action without is reached by menu, toolbar or gesture only. */
  readonly keys?: SchemeKeys;
}

/** What a pane offers its actions: its model for a key, its registered operations for a menu. */
export interface PaneOps {
  renameSelection(): void;
  refresh(): void;
  goUp(): void;
  copyToClipboard(mode: ClipMode): void;
  paste(): void;
  selectAll(): void;
}

/** An action on one pane: the focused pane for a key, the pane a menu was opened in. */
export interface PaneAction extends ActionBase {
  readonly kind: "pane";
  /** A user may bind it to another combination in the shortcut card. */
  readonly rebindable: boolean;
  /** The label in the folder background's menu. */
  readonly menuLabelKey?: MessageKey;
  run(pane: PaneOps): void;
}

/** An action on the window: menu choices and the fixed keys of a scheme. */
export interface WindowAction extends ActionBase {
  readonly kind: "window";
  /** The name is a prefix, and the text after it is the request's `arg`. */
  readonly takesArg?: boolean;
  /** The label in the folder background's menu, where it differs from the entry menu's. */
  readonly backgroundLabelKey?: MessageKey;
  /** Whether a menu opened on `target` offers it; absent means every menu that lists it does. */
  offeredIn?(target: MenuTarget): boolean;
  /** Whether a key may run it now; a key that finds it disabled keeps its default. */
  enabled?(ctx: ActionContext, request: ActionRequest): boolean;
  run(ctx: ActionContext, request: ActionRequest): Promise<void> | void;
}

/** Where the button of a toolbar action sits, in window coordinates. */
export interface ButtonPlace {
  readonly left: number;
  readonly bottom: number;
}

/** An action behind a button of the main toolbar, on the window's workspace. */
export interface ToolbarAction extends ActionBase {
  readonly kind: "toolbar";
  /** The button opens a menu under it, which any other click in the window closes. */
  readonly opensMenu?: boolean;
  /** The label for the workspace on show, where it follows the workspace. */
  labelFor?(s: WorkspaceState): MessageKey;
  /** Whether the button shows as pressed; absent for a button that is no switch. */
  pressed?(s: WorkspaceState): boolean;
  run(workspace: WorkspaceStore, button: ButtonPlace): void;
}

export type Action = PaneAction | WindowAction | ToolbarAction;

/** The same key in both schemes. */
export const everywhere = (combo: string): SchemeKeys => ({ explorer: combo, dualpane: combo });
