// The state of one file pane and what its model reads from the pane's properties.
import type { AppState, BatchItem, Entry, Listing, SearchResult, ViewPrefs } from "../../../api/types";
import type { ResolvedView } from "../../../utils/folderView";
import type { MenuGroup, MenuItem, MenuLauncher } from "../menus";
import { TYPE_AHEAD_IDLE, type TypeAheadState } from "../typeAhead";

/** The last failure of one of the pane's own operations. */
export interface PaneError {
  readonly code: string;
  readonly message: string;
  /** The folder or entry concerned; after a failed paste, the first item that failed. */
  readonly path: string;
  /** Set where the pane's folder itself could not be read: while the card shows, nothing is
   * dropped or pasted into the folder behind it. */
  readonly unread?: boolean;
}

export interface SearchShown {
  readonly result: SearchResult;
  readonly query: string;
}

/** The in-app menu on show: where it stands, its entry (none for the folder background) and items. */
export interface PaneMenuState {
  readonly x: number;
  readonly y: number;
  readonly entry: Entry | null;
  readonly items: readonly MenuItem[];
}

/** One entry handed to the batch-rename dialog. */
export type { BatchItem };

export interface PaneState {
  /** The folder of the last successful listing, in the back end's form; empty at first. It is the
   * listing's path, set only with it: the workspace keeps where the pane is. */
  readonly folder: string;
  readonly listing: Listing | null;
  readonly loading: boolean;
  readonly error: PaneError | null;
  readonly filter: string;
  /** Selected paths in the order they were added. */
  readonly selection: readonly string[];
  /** Index into the shown entries; -1 for none. */
  readonly anchor: number;
  readonly back: readonly string[];
  readonly forward: readonly string[];
  readonly search: SearchShown | null;
  readonly rename: { readonly path: string; readonly text: string } | null;
  /** Folders of the columns view, the pane folder first. */
  readonly trail: readonly string[];
  /** Listings of the columns after the first (the first column shows the pane listing). */
  readonly columns: ReadonlyMap<string, Listing>;
  /** Keys of collapsed groups; they stay collapsed in every folder the pane shows. */
  readonly collapsed: ReadonlySet<string>;
  /** Goes up on every successful load but a quiet reload of the same folder after a change in it; scrolls the list area to the top. */
  readonly scrollEpoch: number;
  readonly typeAhead: TypeAheadState;
  /** Entries waiting in the batch-rename dialog, or null while it is closed. */
  readonly batch: readonly BatchItem[] | null;
  /** Whether the path bar is an editor. */
  readonly editingPath: boolean;
  readonly menu: PaneMenuState | null;
  /** Paths waiting for the delete confirmation, or null while none is asked. */
  readonly deleting: readonly string[] | null;
}

export const INITIAL_PANE_STATE: PaneState = {
  folder: "",
  listing: null,
  loading: false,
  error: null,
  filter: "",
  selection: [],
  anchor: -1,
  back: [],
  forward: [],
  search: null,
  rename: null,
  trail: [],
  columns: new Map(),
  collapsed: new Set(),
  scrollEpoch: 0,
  typeAhead: TYPE_AHEAD_IDLE,
  batch: null,
  editingPath: false,
  menu: null,
  deleting: null,
};

/** What the pane model reads from the pane's properties, always in their latest form. */
export interface PaneEnv {
  readonly prefs: ViewPrefs;
  readonly folderViews: AppState["folderViews"] | undefined;
  readonly onNote: (text: string) => void;
  /** Told the folder of every successful listing; the workspace keeps it as the pane's folder. */
  readonly onFolder?: (folder: string) => void;
  /** What the context menus need; without it they offer the application's actions bare. */
  readonly menus?: MenuEnv;
}

export interface MenuEnv {
  readonly paneId: number;
  /** Whether menus are the system's own, with the application's actions in a submenu. */
  readonly nativeShell: boolean;
  readonly favorites: readonly { readonly path: string }[];
  readonly launchers: readonly MenuLauncher[];
  readonly groups: readonly MenuGroup[];
}

/** Values worked out from the state and the properties. */
export interface PaneDerived {
  readonly view: ResolvedView;
  readonly columnsMode: boolean;
  /** The columns trail in force: the pane folder first whenever the view shows columns. */
  readonly trail: readonly string[];
  readonly workingFolder: string;
  readonly workingListing: Listing | null;
  /** The working listing's entries that the filter lets through, in listing order. */
  readonly shown: readonly Entry[];
}

export interface Modifiers {
  readonly shift: boolean;
  readonly ctrl: boolean;
}
