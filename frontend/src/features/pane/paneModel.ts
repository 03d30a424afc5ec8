// The state and the operations of one file pane, apart from its drawing: loading with load
// numbers, history, selection, search, inline rename, the columns trail and the clipboard.
import { listDir, openPath, parentDir, renamePath, searchDir, shellContextMenu, trash, type ApiError } from "../../api";
import type { AppState, BatchItem, Entry, Listing, SearchResult, ViewPrefs } from "../../api/types";
import { translate } from "../../i18n/translate";
import { ClipboardStore, type ClipMode } from "../../stores/ClipboardStore";
import { emitAppAction } from "../../api/events";
import { PRODUCT_NAME } from "../../i18n/fixedTexts";
import { baseName, containingFolder, samePath } from "../../utils/paths";
import { isRemote } from "../../utils/remote";
import { resolveFolderView, viewDefaults, type ResolvedView } from "../../utils/folderView";
import { backgroundMenuItems, entryMenuItems, paneEntryMenuItems, type MenuGroup, type MenuItem, type MenuLauncher } from "./menus";
import { buildPhoneticIndex, enrichPhoneticIndex, hasChinese, type PhoneticRecord } from "./phonetic";
import { transferAll } from "../../api/transfer";
import { TYPE_AHEAD_IDLE, typeAheadStep, type TypeAheadState } from "./typeAhead";

/** The last failure of one of the pane's own operations. */
export interface PaneError {
  readonly code: string;
  readonly message: string;
  /** The folder or entry concerned; empty after a failed paste. */
  readonly path: string;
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
  /** The folder of the last successful listing, in the back end's form; empty at first. */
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

const NO_MENU_ENV: MenuEnv = { paneId: 0, nativeShell: false, favorites: [], launchers: [], groups: [] };

/** The submenu that holds the application's actions in the system's menu. */
const SUBMENU_LABEL = PRODUCT_NAME;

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

interface PendingLoad {
  readonly path: string;
  readonly quiet: boolean;
  readonly addToHistory: boolean;
  readonly keepView: boolean;
}

type Listener = () => void;

function filterEntries(listing: Listing | null, filter: string): readonly Entry[] {
  if (!listing) return [];
  const needle = filter.trim().toLowerCase();
  if (needle === "") return listing.entries;
  return listing.entries.filter((e) => e.name.toLowerCase().includes(needle));
}

export class PaneModel {
  private state: PaneState = INITIAL_PANE_STATE;
  private readonly listeners = new Set<Listener>();
  private loadSeq = 0;
  private pending: PendingLoad | null = null;
  private searchSeq = 0;
  private derivedCache: { state: PaneState; prefs: ViewPrefs; views: PaneEnv["folderViews"]; value: PaneDerived } | null =
    null;
  private shownCache: { listing: Listing | null; filter: string; value: readonly Entry[] } | null = null;
  /** The type-ahead records of the shown entries they were built for. */
  private phonetic: { shown: readonly Entry[]; records: readonly PhoneticRecord[] } | null = null;

  constructor(private readonly env: () => PaneEnv) {}

  // ---- store ----

  get = (): PaneState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(patch: Partial<PaneState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  derived(): PaneDerived {
    const { prefs, folderViews } = this.env();
    const c = this.derivedCache;
    if (c && c.state === this.state && c.prefs === prefs && c.views === folderViews) return c.value;
    const s = this.state;
    const view = resolveFolderView(folderViews, s.folder, viewDefaults(prefs));
    const columnsMode = view.viewMode === "columns";
    const trail = columnsMode && s.folder !== "" && s.trail[0] !== s.folder ? [s.folder] : s.trail;
    const inColumns = columnsMode && trail.length > 0;
    const workingFolder = inColumns ? trail[trail.length - 1] : s.folder;
    const workingListing = inColumns ? this.columnListing(workingFolder) : s.listing;
    const value = { view, columnsMode, trail, workingFolder, workingListing, shown: this.shownOf(workingListing, s.filter) };
    this.derivedCache = { state: s, prefs, views: folderViews, value };
    return value;
  }

  /** The listing a column of the columns view shows, or null while it has none. */
  columnListing(folder: string): Listing | null {
    const s = this.state;
    if (folder === s.folder) return s.listing;
    return s.columns.get(folder) ?? null;
  }

  private shownOf(listing: Listing | null, filter: string): readonly Entry[] {
    const c = this.shownCache;
    if (c && c.listing === listing && c.filter === filter) return c.value;
    const value = filterEntries(listing, filter);
    this.shownCache = { listing, filter, value };
    return value;
  }

  private note(text: string): void {
    this.env().onNote(text);
  }

  // ---- loading and navigation ----

  /**
   * Lists `path`; only the answer of the latest load counts, failures included. The list starts
   * at the top but for a quiet reload of the same folder that `keepView` asks to keep in place.
   */
  async load(path: string, quiet: boolean, addToHistory: boolean, keepView = false): Promise<void> {
    if (path === "") return;
    const seq = ++this.loadSeq;
    this.pending = { path, quiet, addToHistory, keepView };
    if (!quiet) this.set({ loading: true, error: null, selection: [], anchor: -1 });
    const { prefs, folderViews } = this.env();
    const view = resolveFolderView(folderViews, path, viewDefaults(prefs));
    try {
      const listing = await listDir(path, prefs.showHidden, view.sortBy, view.sortDir);
      if (seq !== this.loadSeq) return;
      this.adopt(listing, addToHistory, quiet, keepView);
    } catch (e) {
      if (seq !== this.loadSeq) return;
      const { code, message } = e as ApiError;
      this.set({ error: { code, message, path } });
    } finally {
      if (seq === this.loadSeq) {
        this.pending = null;
        if (this.state.loading) this.set({ loading: false });
      }
    }
  }

  private adopt(listing: Listing, addToHistory: boolean, quiet: boolean, keepView: boolean): void {
    const s = this.state;
    const moved = listing.path !== s.folder;
    const patch: { -readonly [K in keyof PaneState]?: PaneState[K] } = { listing, folder: listing.path };
    // A folder being written to reloads on every change, and the view stays where the user is;
    // any other load, a new order of the same folder too, starts at the top.
    if (!(quiet && keepView) || moved) patch.scrollEpoch = s.scrollEpoch + 1;
    // A background reload leaves the card of an earlier failure (a paste, say) on show, and
    // keeps the selection but for entries that are gone.
    if (!quiet) patch.error = null;
    else if (!moved) patch.selection = this.stillListed(s.selection, listing);
    if (moved) {
      patch.trail = [listing.path];
      patch.columns = new Map();
      if (addToHistory) {
        patch.back = s.folder !== "" ? [...s.back, s.folder] : s.back;
        patch.forward = [];
      }
    }
    this.set(patch);
  }

  private stillListed(selection: readonly string[], listing: Listing): readonly string[] {
    if (selection.length === 0) return selection;
    const known = new Set(listing.entries.map((e) => e.path));
    for (const l of this.state.columns.values()) for (const e of l.entries) known.add(e.path);
    for (const h of this.state.search?.result.hits ?? []) known.add(h.path);
    const kept = selection.filter((p) => known.has(p));
    return kept.length === selection.length ? selection : kept;
  }

  navigate(path: string): void {
    void this.startNavigation(path);
  }

  private startNavigation(path: string): Promise<void> {
    this.searchSeq++;
    this.set({ filter: "", search: null });
    return this.load(path, false, true);
  }

  /**
   * Opens a place known only by its path: a folder in the pane, while anything that is no folder
   * shows the folder that holds it, with it selected.
   */
  async openPlace(path: string): Promise<void> {
    const listed = this.startNavigation(path);
    const first = this.loadSeq;
    await listed;
    const error = this.state.error;
    if (this.loadSeq !== first || error?.code !== "notADir" || error.path !== path) return;
    const folder = containingFolder(path);
    if (folder === null) return;
    const shown = this.load(folder, false, true);
    const second = this.loadSeq;
    await shown;
    if (this.loadSeq !== second || this.state.error) return;
    const index = this.derived().shown.findIndex((e) => samePath(e.path, path));
    if (index >= 0) this.selectIndex(index);
  }

  /** Lists the folder again; while a load is under way, that load is repeated in its place,
   * so that a navigation is never dropped for the folder it leaves. */
  refresh(): void {
    const pending = this.pending;
    if (pending) void this.load(pending.path, false, pending.addToHistory);
    else void this.load(this.state.folder, false, false);
  }

  /**
   * Lists the folder again without the loading indicator, keeping the selection, after a change
   * of its contents; the view stays in place. A load still under way is started afresh instead,
   * so that a background reload never cancels a navigation.
   */
  reloadQuiet(): void {
    this.relistQuiet(true);
  }

  /** Lists the folder again quietly in a new order or with hidden items shown or not, from the top. */
  reorder(): void {
    this.relistQuiet(false);
  }

  private relistQuiet(keepView: boolean): void {
    const pending = this.pending;
    if (pending) void this.load(pending.path, pending.quiet, pending.addToHistory, pending.keepView && keepView);
    else void this.load(this.state.folder, true, false, keepView);
  }

  back(): void {
    this.step("back");
  }

  forward(): void {
    this.step("forward");
  }

  private step(way: "back" | "forward"): void {
    const s = this.state;
    const from = way === "back" ? s.back : s.forward;
    if (from.length === 0) return;
    const target = from[from.length - 1];
    const rest = from.slice(0, -1);
    const onto = way === "back" ? s.forward : s.back;
    const pushed = s.folder !== "" ? [...onto, s.folder] : onto;
    this.set(way === "back" ? { back: rest, forward: pushed } : { forward: rest, back: pushed });
    void this.load(target, false, false);
  }

  async goUp(): Promise<void> {
    const folder = this.state.folder;
    if (folder === "") return;
    let parent: string | null;
    try {
      parent = await parentDir(folder);
    } catch (e) {
      console.error("parent_dir_cmd failed", e);
      return;
    }
    if (parent !== null) this.navigate(parent);
  }

  /** Opens an entry: a folder in the pane, a file with its program. */
  async open(entry: { readonly path: string; readonly isDir: boolean }): Promise<void> {
    if (entry.isDir) {
      this.navigate(entry.path);
      return;
    }
    try {
      await openPath(entry.path, false);
    } catch {
      this.set({ error: { code: "open", message: "", path: entry.path } });
    }
  }

  dismissError(): void {
    this.set({ error: null });
  }

  // ---- filter and search ----

  setFilter(text: string): void {
    this.searchSeq++;
    this.set({ filter: text, search: null });
  }

  clearSearch(): void {
    this.searchSeq++;
    if (this.state.search) this.set({ search: null });
  }

  async search(text: string): Promise<void> {
    const query = text.trim();
    const folder = this.state.folder;
    if (query === "" || folder === "") return;
    if (isRemote(folder)) {
      this.note(translate("search.remoteUnsupported"));
      return;
    }
    const seq = ++this.searchSeq;
    this.set({ error: null });
    try {
      const result = await searchDir(folder, query, this.env().prefs.showHidden);
      // A navigation or a new filter since the search began makes its hits stale.
      if (seq !== this.searchSeq) return;
      this.set({ search: { result, query }, selection: [], anchor: -1 });
    } catch (e) {
      if (seq !== this.searchSeq) return;
      const { code, message } = e as ApiError;
      this.set({ error: { code, message, path: folder } });
    }
  }

  /** Escape on the pane: ends the rename, the path editing and the search, closes the menu and
   * forgets the typed prefix. */
  escape(): void {
    this.searchSeq++;
    this.set({ rename: null, search: null, typeAhead: TYPE_AHEAD_IDLE, editingPath: false, menu: null });
  }

  setEditingPath(editingPath: boolean): void {
    if (this.state.editingPath !== editingPath) this.set({ editingPath });
  }

  // ---- selection ----

  /** A click on an entry at `index` among the shown entries (-1 when it is not among them). */
  select(path: string, index: number, mods: Modifiers): void {
    const s = this.state;
    if (mods.shift && s.anchor >= 0 && index >= 0) {
      const { shown } = this.derived();
      const lo = Math.min(s.anchor, index);
      const hi = Math.max(s.anchor, index);
      this.set({ selection: shown.slice(lo, hi + 1).map((e) => e.path) });
      return;
    }
    if (mods.ctrl) {
      const has = s.selection.includes(path);
      this.set({ anchor: index, selection: has ? s.selection.filter((p) => p !== path) : [...s.selection, path] });
      return;
    }
    this.set({ anchor: index, selection: [path] });
  }

  /** A right click: an entry outside the selection becomes the selection alone. */
  selectForMenu(path: string, index: number): void {
    if (!this.state.selection.includes(path)) this.set({ anchor: index, selection: [path] });
  }

  selectAll(): void {
    this.set({ anchor: -1, selection: this.derived().shown.map((e) => e.path) });
  }

  /** Selects the shown entry at `index` alone, making it the anchor. */
  selectIndex(index: number): void {
    const entry = this.derived().shown[index];
    if (entry) this.set({ anchor: index, selection: [entry.path] });
  }

  /** One typed character; answers the index of the entry it selected, or null. */
  typeAhead(key: string, now: number): number | null {
    const s = this.state;
    const { shown } = this.derived();
    const from = s.anchor >= 0 && s.anchor < shown.length ? s.anchor : -1;
    const step = typeAheadStep(s.typeAhead, key, now, this.indexShown(shown), from);
    this.set({ typeAhead: step.state });
    if (step.index === null) return null;
    this.selectIndex(step.index);
    return step.index;
  }

  /**
   * The type-ahead records of `shown`: built at once by the names' own letters; when a name is
   * Chinese, rebuilt with pinyin once the converter is there, unless the entries changed meanwhile.
   */
  indexShown(shown: readonly Entry[]): readonly PhoneticRecord[] {
    if (this.phonetic?.shown === shown) return this.phonetic.records;
    const records = buildPhoneticIndex(
      shown.map((e) => e.name),
      null,
    );
    this.phonetic = { shown, records };
    if (shown.some((e) => hasChinese(e.name))) {
      void enrichPhoneticIndex(records).then((enriched) => {
        if (this.phonetic?.shown === shown) this.phonetic = { shown, records: enriched };
      });
    }
    return records;
  }

  // ---- columns view ----

  /** A click on a folder item of the column at `column`: opens that folder as the next column. */
  openColumn(column: number, folder: string): void {
    const trail = [...this.derived().trail.slice(0, column + 1), folder];
    this.set({ trail, anchor: -1, selection: [folder] });
    if (this.columnListing(folder)) return;
    const { prefs } = this.env();
    listDir(folder, prefs.showHidden, prefs.sortBy, prefs.sortDir).then(
      (listing) => {
        // Only while the folder is still open; an answer after navigating away is stale.
        if (!this.state.trail.includes(folder)) return;
        const columns = new Map(this.state.columns);
        columns.set(folder, listing);
        this.set({ columns });
      },
      ({ code, message }: ApiError) => {
        if (this.state.trail.includes(folder)) this.set({ error: { code, message, path: folder } });
      },
    );
  }

  /** A click on a file item of the columns view. */
  selectColumnFile(path: string): void {
    this.set({ anchor: -1, selection: [path] });
  }

  /** A click on the head of a column that is not the last: closes the columns after it. */
  cutTrail(column: number): void {
    this.set({ trail: this.derived().trail.slice(0, column + 1), selection: [] });
  }

  toggleGroup(key: string): void {
    const collapsed = new Set(this.state.collapsed);
    if (!collapsed.delete(key)) collapsed.add(key);
    this.set({ collapsed });
  }

  // ---- inline rename ----

  startRename(path: string, text: string): void {
    this.set({ rename: { path, text } });
  }

  setRenameText(text: string): void {
    const r = this.state.rename;
    if (r) this.set({ rename: { ...r, text } });
  }

  cancelRename(): void {
    if (this.state.rename) this.set({ rename: null });
  }

  /** Ends the rename in progress and renames the entry when the name changed; runs at most once. */
  async commitRename(): Promise<void> {
    const r = this.state.rename;
    if (!r) return;
    this.set({ rename: null });
    const newName = r.text.trim();
    const oldName = baseName(r.path);
    if (newName === "" || newName === oldName) return;
    const folder = this.folderHolding(r.path);
    let renamed: string;
    try {
      renamed = await renamePath(folder, oldName, newName);
    } catch (e) {
      const { code, message } = e as ApiError;
      this.set({ error: { code, message, path: r.path } });
      return;
    }
    // The renamed entry stays selected under its new path.
    const selection = this.state.selection.map((p) => (p === r.path ? renamed : p));
    this.set({ selection });
    this.note(`${translate("menu.rename")} — ${oldName} → ${newName}`);
    this.reloadQuiet();
    if (folder !== this.state.folder && this.state.columns.has(folder)) this.relistColumn(folder);
  }

  /** The folder whose listing shows `path`: a column's folder in the columns view, else the working folder. */
  private folderHolding(path: string): string {
    const d = this.derived();
    if (d.columnsMode) {
      for (const folder of d.trail) {
        if (this.columnListing(folder)?.entries.some((e) => e.path === path)) return folder;
      }
    }
    return d.workingFolder;
  }

  private relistColumn(folder: string): void {
    const { prefs } = this.env();
    listDir(folder, prefs.showHidden, prefs.sortBy, prefs.sortDir).then(
      (listing) => {
        if (!this.state.columns.has(folder)) return;
        const columns = new Map(this.state.columns);
        columns.set(folder, listing);
        this.set({ columns });
      },
      ({ code, message }: ApiError) => {
        if (this.state.columns.has(folder)) this.set({ error: { code, message, path: folder } });
      },
    );
  }

  /** The rename shortcut: one entry is renamed in place, several go to the batch-rename dialog. */
  renameSelection(): void {
    const s = this.state;
    if (s.selection.length === 1) {
      this.startRename(s.selection[0], baseName(s.selection[0]));
      return;
    }
    if (s.selection.length === 0) return;
    const d = this.derived();
    if (isRemote(d.workingFolder)) {
      this.note(translate("batch.remoteUnsupported"));
      return;
    }
    const selected = new Set(s.selection);
    const items = d.shown.filter((e) => selected.has(e.path)).map(({ path, name, isDir }) => ({ path, name, isDir }));
    this.set({ batch: items });
  }

  closeBatch(): void {
    this.set({ batch: null });
  }

  /** After a batch rename ran: closes the dialog, notes the counts and lists the folder again. */
  batchApplied(report: { readonly done: number; readonly failed: number }): void {
    this.set({ batch: null });
    this.note(translate("batch.done", { done: report.done, fail: report.failed }));
    this.reloadQuiet();
  }

  // ---- clipboard ----

  copyToClipboard(mode: ClipMode): void {
    const selected = new Set(this.state.selection);
    const items = this.derived()
      .shown.filter((e) => selected.has(e.path))
      .map(({ path, name, isDir }) => ({ path, name, isDir }));
    if (items.length === 0) return;
    ClipboardStore.set(mode, items);
    this.note(translate(mode === "cut" ? "clip.cutDone" : "clip.copyDone", { count: items.length }));
  }

  /** Transfers what the clipboard holds into the working folder, one item after another. */
  async paste(): Promise<void> {
    const clip = ClipboardStore.get();
    if (clip.items.length === 0) {
      this.note(translate("clip.clipboardEmpty"));
      return;
    }
    const action = clip.mode === "cut" ? "move" : "copy";
    const { done, failed, firstError } = await transferAll(
      action,
      clip.items.map((i) => i.path),
      this.derived().workingFolder,
    );
    if (clip.mode === "cut" && failed === 0) ClipboardStore.clear();
    if (failed > 0) {
      const { code, message } = firstError!;
      this.set({ error: { code, message, path: "" } });
    } else {
      this.note(translate("clip.pasteDone", { done, fail: failed }));
    }
    this.reloadQuiet();
  }

  // ---- context menus and deletion ----

  private menuEnv(): MenuEnv {
    return this.env().menus ?? NO_MENU_ENV;
  }

  private isFavourite(path: string): boolean {
    return this.menuEnv().favorites.some((f) => samePath(f.path, path));
  }

  /** A right click on an entry (or the menu key with the entry selected). */
  openEntryMenu(entry: Entry, index: number, x: number, y: number): void {
    this.selectForMenu(entry.path, index);
    const m = this.menuEnv();
    const fav = this.isFavourite(entry.path);
    const local = !isRemote(entry.path);
    const inApp = () => this.set({ menu: { x, y, entry, items: paneEntryMenuItems(entry, local, fav, m.launchers, m.groups) } });
    if (!m.nativeShell) return inApp();
    // The system's menu has nothing to offer for a remote entry.
    if (!local) return;
    // The command only queues the menu; where the system has none, the in-app menu serves.
    shellContextMenu(entry.path, SUBMENU_LABEL, entryMenuItems(entry, fav, m.launchers, m.groups), m.paneId, false).catch(inApp);
  }

  /** A right click on the empty space of the list area. */
  openBackgroundMenu(x: number, y: number): void {
    const folder = this.derived().workingFolder;
    if (folder === "" || isRemote(folder)) return;
    const m = this.menuEnv();
    const items = backgroundMenuItems(this.isFavourite(folder), m.launchers, m.groups);
    const inApp = () => this.set({ menu: { x, y, entry: null, items } });
    if (!m.nativeShell) return inApp();
    shellContextMenu(folder, SUBMENU_LABEL, items, m.paneId, true).catch(inApp);
  }

  closeMenu(): void {
    if (this.state.menu) this.set({ menu: null });
  }

  /** A choice in the in-app menu. */
  chooseMenuItem(action: string): void {
    const menu = this.state.menu;
    if (!menu) return;
    this.set({ menu: null });
    const entry = menu.entry;
    if (entry && action === "open") return void this.open(entry);
    if (entry && action === "rename") return this.startRename(entry.path, entry.name);
    if (entry && action === "delete") return this.set({ deleting: [entry.path] });
    const path = entry ? entry.path : this.derived().workingFolder;
    emitAppAction({ action, path, paneId: this.menuEnv().paneId }).catch((err) =>
      console.error("ctx-app-action emit failed", err),
    );
  }

  cancelDelete(): void {
    if (this.state.deleting) this.set({ deleting: null });
  }

  /** Moves the pending entries to the trash one after another; a failure is only counted. */
  async confirmDelete(): Promise<void> {
    const paths = this.state.deleting;
    if (!paths) return;
    this.set({ deleting: null });
    let failed = 0;
    for (const path of paths) {
      try {
        await trash(path);
      } catch {
        failed++;
      }
    }
    this.refresh();
    this.note(failed > 0 ? `${translate("common.delete")} ×${failed}` : translate("ctx.deleted", { count: paths.length }));
  }
}
