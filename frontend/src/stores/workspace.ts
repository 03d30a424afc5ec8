// The workspace of the main window: preferences, the adopted state, layout and pane folders,
// the active pane, what each pane reports, the note, the open dialogs and the window's chrome.
// Each pane's own listing, selection and history live in its pane model, which registers here.
// The folder of each pane is kept here alone, as it outlives the pane: this store sends a pane
// to its folder when it registers or start-up places it, and the pane reports each folder it lists.
import { createContext, createElement, useContext, useSyncExternalStore, type ReactNode } from "react";
import type { ClipMode } from "./ClipboardStore";
import type { AppState, DriveInfo, QlItem, ViewPrefs } from "../api/types";
import { paneCountOf, type LayoutName } from "../utils/layout";
import { DEFAULT_PREFS } from "./defaultPrefs";
import { NO_DIALOGS, type DialogState } from "./dialogState";

/** The operations each pane registers with the workspace. */
export interface PaneApi {
  navigate(path: string): void;
  /** Opens a folder; a path that is no folder shows the folder holding it, with it selected. */
  openPlace(path: string): void;
  refresh(): void;
  /** The folder the pane works in (the last column in the columns view); empty when none. */
  getCwd(): string;
  /** The selected paths, in the order they were selected. */
  getSelectedPaths(): string[];
  /** Whether the pane takes no entries now (its folder could not be read); noted when so. */
  refusesTransfers(): boolean;
  paste(): void;
  renameSelection(): void;
  goUp(): void;
  copyToClipboard(mode: ClipMode): void;
  selectAll(): void;
}

/** What a pane reports to the status bar. */
export interface PaneStats {
  readonly paneId: number;
  readonly path: string;
  readonly total: number;
  readonly shown: number;
  readonly selectedCount: number;
  readonly selectedName: string;
  readonly readMs: number;
}

export type Page = "browser" | "settings";

export interface WorkspaceState {
  readonly prefs: ViewPrefs;
  readonly appState: AppState | null;
  readonly drives: readonly DriveInfo[];
  /** Whether menus are the system's own, with the application's actions in a submenu. */
  readonly nativeShell: boolean;
  /** Set once the start-up layout and folders are known; nothing is saved before. */
  readonly ready: boolean;
  readonly layout: LayoutName;
  /** Each pane's folder, in pane order; as many as the layout has panes. Until a pane has listed
   * one, the folder it is to open. */
  readonly panePaths: readonly string[];
  readonly activePane: number;
  /** Counts layout choices: choosing the current layout saves the workspace too. */
  readonly layoutPicks: number;
  readonly paneStats: Readonly<Record<number, PaneStats>>;
  readonly note: string;
  readonly page: Page;
  readonly dialogs: DialogState;
  /** Where the layout menu stands, or null while it is closed. */
  readonly layoutMenu: { readonly x: number; readonly y: number } | null;
  readonly maximized: boolean;
  readonly version: string;
  readonly launchers: readonly QlItem[];
}

export const INITIAL_WORKSPACE: WorkspaceState = {
  prefs: DEFAULT_PREFS,
  appState: null,
  drives: [],
  nativeShell: true,
  ready: false,
  layout: "two",
  panePaths: ["", ""],
  activePane: 0,
  layoutPicks: 0,
  paneStats: {},
  note: "",
  page: "browser",
  dialogs: NO_DIALOGS,
  layoutMenu: null,
  maximized: false,
  version: "",
  launchers: [],
};

/** The folder of the active pane; empty before it has one. */
export const activePathOf = (s: WorkspaceState): string => s.panePaths[s.activePane] ?? "";

/** What start-up found: the drives and the layout and folders the window opens with. */
export interface WorkspaceStart {
  readonly drives: readonly DriveInfo[];
  readonly nativeShell: boolean;
  readonly layout: LayoutName;
  readonly panePaths: readonly string[];
}

/** The pane paths and active pane after switching to `layout`: new panes open the active pane's folder. */
export function panesForLayout(
  paths: readonly string[],
  active: number,
  layout: LayoutName,
): { panePaths: string[]; active: number } {
  const n = paneCountOf(layout);
  const next = [...paths];
  const grow = paths[active] ?? "";
  while (next.length < n) next.push(grow);
  next.length = n;
  return { panePaths: next, active: Math.min(active, n - 1) };
}

type Listener = () => void;

export class WorkspaceStore {
  private state: WorkspaceState;
  private readonly listeners = new Set<Listener>();
  private readonly registry = new Map<number, PaneApi>();
  private readonly changed = new Set<keyof ViewPrefs>();
  // The pane the keyboard was last in, and the pane that takes it back when the panes show
  // again after another page (which hid them, and took the focus).
  private keyboardPane: number | null = null;
  private focusReturn: number | null = null;

  constructor(initial: WorkspaceState = INITIAL_WORKSPACE) {
    this.state = initial;
  }

  get = (): WorkspaceState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(patch: Partial<WorkspaceState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  // ---- state and preferences ----

  adopt = (appState: AppState): void => this.set({ appState });

  /** Puts `prefs` in place of the preferences on show; saving them is the caller's. */
  putPrefs = (prefs: ViewPrefs): void => {
    if (prefs !== this.state.prefs) this.set({ prefs });
  };

  /** Puts a change of the page's own on show; a state read before it must not undo it (see
   * `changedPrefs`). Saving it is the caller's. */
  changePrefs = (patch: Partial<ViewPrefs>): ViewPrefs => {
    for (const key of Object.keys(patch) as (keyof ViewPrefs)[]) this.changed.add(key);
    const next = { ...this.state.prefs, ...patch };
    this.putPrefs(next);
    return next;
  };

  /** The preferences changed on the page since the window opened. */
  changedPrefs = (): ReadonlySet<keyof ViewPrefs> => this.changed;

  /** Takes the start-up layout and folders, and sends each registered pane whose folder changed there. */
  started = (start: WorkspaceStart): void => {
    const before = this.state.panePaths;
    // A pane made active before start-up that the start-up layout lacks gives way to its last pane.
    const activePane = Math.max(0, Math.min(this.state.activePane, start.panePaths.length - 1));
    this.set({ ...start, panePaths: [...start.panePaths], activePane, ready: true });
    this.state.panePaths.forEach((path, paneId) => {
      if (path !== before[paneId]) this.place(paneId);
    });
  };

  setLaunchers = (launchers: readonly QlItem[]): void => this.set({ launchers });

  // ---- layout and panes ----

  chooseLayout = (layout: LayoutName): void => {
    const s = this.state;
    const { panePaths, active } = panesForLayout(s.panePaths, s.activePane, layout);
    this.set({ layout, panePaths, activePane: active, layoutPicks: s.layoutPicks + 1, layoutMenu: null });
  };

  /** Pane `paneId` shows `path` now; a pane beyond the layout is ignored. */
  setPanePath = (paneId: number, path: string): void => {
    const paths = this.state.panePaths;
    if (paneId >= paths.length || paths[paneId] === path) return;
    const panePaths = [...paths];
    panePaths[paneId] = path;
    this.set({ panePaths });
  };

  activate = (paneId: number): void => {
    if (this.state.activePane !== paneId) this.set({ activePane: paneId });
  };

  setStats = (stats: PaneStats): void => this.set({ paneStats: { ...this.state.paneStats, [stats.paneId]: stats } });

  /** A pane that registers opens its folder: it has just come with a layout. */
  registerPane = (paneId: number, api: PaneApi | null): void => {
    if (!api) {
      this.registry.delete(paneId);
      return;
    }
    this.registry.set(paneId, api);
    this.place(paneId);
  };

  /** Sends pane `paneId`, if registered, to the folder kept for it. */
  private place(paneId: number): void {
    const path = this.state.panePaths[paneId] ?? "";
    if (path !== "") this.registry.get(paneId)?.navigate(path);
  }

  pane = (paneId: number): PaneApi | undefined => this.registry.get(paneId);

  /** The registered panes in pane order. */
  panes = (): PaneApi[] => [...this.registry.entries()].sort(([a], [b]) => a - b).map(([, api]) => api);

  activePaneApi = (): PaneApi | undefined => this.registry.get(this.state.activePane);

  // ---- the window ----

  note = (note: string): void => {
    if (note !== this.state.note) this.set({ note });
  };

  openDialogs = (patch: Partial<DialogState>): void => this.set({ dialogs: { ...this.state.dialogs, ...patch } });

  showPage = (page: Page): void => {
    if (page === this.state.page) return;
    // A pane the layout has dropped since gives way to the active pane.
    const had = this.keyboardPane;
    const back = had !== null && had < this.state.panePaths.length ? had : this.state.activePane;
    this.focusReturn = page === "browser" ? back : null;
    this.set({ page });
  };

  /** The keyboard is in pane `paneId` now. */
  paneFocused = (paneId: number): void => void (this.keyboardPane = paneId);

  /** Whether pane `paneId` takes the keyboard back as the panes return; answers true once. */
  takeFocusReturn = (paneId: number): boolean => {
    if (this.focusReturn !== paneId) return false;
    this.focusReturn = null;
    return true;
  };

  /** The layout button: opens the menu at `at`, or closes it when open. */
  toggleLayoutMenu = (at: { readonly x: number; readonly y: number }): void =>
    this.set({ layoutMenu: this.state.layoutMenu ? null : at });

  closeLayoutMenu = (): void => {
    if (this.state.layoutMenu) this.set({ layoutMenu: null });
  };

  setMaximized = (maximized: boolean): void => {
    if (maximized !== this.state.maximized) this.set({ maximized });
  };

  setVersion = (version: string): void => this.set({ version });
}

const WorkspaceContext = createContext<WorkspaceStore | null>(null);

/** Makes `store` the workspace of everything below. */
export function WorkspaceProvider({ store, children }: { store: WorkspaceStore; children?: ReactNode }) {
  return createElement(WorkspaceContext.Provider, { value: store }, children);
}

/** The workspace store of the window. */
export function useWorkspaceStore(): WorkspaceStore {
  const store = useContext(WorkspaceContext);
  if (!store) throw new Error("no workspace store above this component");
  return store;
}

/**
 * One slice of the workspace, re-rendering the caller only when that slice changes; `select`
 * must answer values kept in the state (or plain values), not new objects.
 */
export function useWorkspace<T>(select: (state: WorkspaceState) => T): T {
  const store = useWorkspaceStore();
  const read = () => select(store.get());
  return useSyncExternalStore(store.subscribe, read, read);
}
