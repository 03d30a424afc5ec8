// Which application dialogs are open, and with what.

export interface DialogState {
  /** The entry whose text preview is asked for. */
  readonly preview: { readonly name: string; readonly path: string } | null;
  readonly ledger: boolean;
  readonly sync: boolean;
  /** The folder a new file from a template goes into, and the pane to refresh after. */
  readonly template: { readonly dir: string; readonly paneId: number } | null;
  readonly remoteConnections: boolean;
  readonly shelfClear: boolean;
  readonly sideGroup: {
    readonly mode: "create" | "rename" | "delete";
    readonly id: string;
    readonly name: string;
  } | null;
  /** Whether the update dialog was put off, and for which version. */
  readonly updateDismissed: boolean;
  readonly dismissedVersion: string | null;
}

export const NO_DIALOGS: DialogState = {
  preview: null,
  ledger: false,
  sync: false,
  template: null,
  remoteConnections: false,
  shelfClear: false,
  sideGroup: null,
  updateDismissed: false,
  dismissedVersion: null,
};
