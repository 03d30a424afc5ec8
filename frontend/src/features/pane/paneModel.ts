// The state and the operations of one file pane, apart from its drawing: one object over the
// modules of model/, one per concern, that the views and hooks of the pane use.
import type { Entry, Listing } from "../../api/types";
import type { ClipMode } from "../../stores/ClipboardStore";
import type { PhoneticRecord } from "./phonetic";
import { Clipboard } from "./model/clipboard";
import { Columns } from "./model/columns";
import { ContextMenus } from "./model/contextMenus";
import { Navigation } from "./model/navigation";
import { PaneStore } from "./model/paneStore";
import { Rename } from "./model/rename";
import { Search } from "./model/search";
import { Selection } from "./model/selection";
import type { Modifiers, PaneDerived, PaneEnv, PaneState } from "./model/state";

export * from "./model/state";

export class PaneModel {
  private readonly store: PaneStore;
  private readonly navigation: Navigation;
  private readonly filter: Search;
  private readonly selection: Selection;
  private readonly columns: Columns;
  private readonly renaming: Rename;
  private readonly clipboard: Clipboard;
  private readonly menus: ContextMenus;
  readonly get: () => PaneState;
  readonly subscribe: (listener: () => void) => () => void;

  constructor(env: () => PaneEnv) {
    this.store = new PaneStore(env);
    this.get = this.store.get;
    this.subscribe = this.store.subscribe;
    this.filter = new Search(this.store);
    this.selection = new Selection(this.store);
    this.navigation = new Navigation(this.store, this.filter, this.selection);
    this.columns = new Columns(this.store);
    this.renaming = new Rename(this.store, this.navigation, this.columns);
    this.clipboard = new Clipboard(this.store, this.navigation);
    this.menus = new ContextMenus(this.store, this.navigation, this.selection, this.renaming);
  }

  derived(): PaneDerived {
    return this.store.derived();
  }

  columnListing(folder: string): Listing | null {
    return this.store.columnListing(folder);
  }

  // ---- loading and navigation ----

  load(path: string, quiet: boolean, addToHistory: boolean, keepView = false): Promise<void> {
    return this.navigation.load(path, quiet, addToHistory, keepView);
  }
  /** The pane is gone: what it listed no longer counts, nor is told to the workspace. */
  dispose(): void {
    this.navigation.dispose();
  }
  navigate(path: string): void {
    this.navigation.navigate(path);
  }
  openPlace(path: string): Promise<void> {
    return this.navigation.openPlace(path);
  }
  refresh(): void {
    this.navigation.refresh();
  }
  reloadQuiet(): void {
    this.navigation.reloadQuiet();
  }
  reorder(): void {
    this.navigation.reorder();
  }
  back(): void {
    this.navigation.back();
  }
  forward(): void {
    this.navigation.forward();
  }
  goUp(): Promise<void> {
    return this.navigation.goUp();
  }
  open(entry: { readonly path: string; readonly isDir: boolean }): Promise<void> {
    return this.navigation.open(entry);
  }
  dismissError(): void {
    this.navigation.dismissError();
  }

  // ---- filter and search ----

  setFilter(text: string): void {
    this.filter.setFilter(text);
  }
  clearSearch(): void {
    this.filter.clearSearch();
  }
  search(text: string): Promise<void> {
    return this.filter.search(text);
  }
  escape(): void {
    this.filter.escape();
  }
  setEditingPath(editingPath: boolean): void {
    this.filter.setEditingPath(editingPath);
  }

  // ---- selection ----

  select(path: string, index: number, mods: Modifiers): void {
    this.selection.select(path, index, mods);
  }
  selectForMenu(path: string, index: number): void {
    this.selection.selectForMenu(path, index);
  }
  selectAll(): void {
    this.selection.selectAll();
  }
  selectIndex(index: number): void {
    this.selection.selectIndex(index);
  }
  typeAhead(key: string, now: number): number | null {
    return this.selection.typeAhead(key, now);
  }
  indexShown(shown: readonly Entry[]): readonly PhoneticRecord[] {
    return this.selection.indexShown(shown);
  }

  // ---- columns view ----

  openColumn(column: number, folder: string): void {
    this.columns.openColumn(column, folder);
  }
  selectColumnFile(path: string): void {
    this.columns.selectColumnFile(path);
  }
  cutTrail(column: number): void {
    this.columns.cutTrail(column);
  }
  toggleGroup(key: string): void {
    this.columns.toggleGroup(key);
  }

  // ---- inline rename and batch rename ----

  startRename(path: string, text: string): void {
    this.renaming.startRename(path, text);
  }
  setRenameText(text: string): void {
    this.renaming.setRenameText(text);
  }
  cancelRename(): void {
    this.renaming.cancelRename();
  }
  commitRename(): Promise<void> {
    return this.renaming.commitRename();
  }
  renameSelection(): void {
    this.renaming.renameSelection();
  }
  closeBatch(): void {
    this.renaming.closeBatch();
  }
  batchApplied(report: { readonly done: number; readonly failed: number }): void {
    this.renaming.batchApplied(report);
  }

  // ---- clipboard ----

  copyToClipboard(mode: ClipMode): void {
    this.clipboard.copyToClipboard(mode);
  }
  paste(): Promise<void> {
    return this.clipboard.paste();
  }
  refusesTransfers(): boolean {
    return this.store.refusesTransfers();
  }

  // ---- context menus and deletion ----

  openEntryMenu(entry: Entry, index: number, x: number, y: number): void {
    this.menus.openEntryMenu(entry, index, x, y);
  }
  openBackgroundMenu(x: number, y: number): void {
    this.menus.openBackgroundMenu(x, y);
  }
  closeMenu(): void {
    this.menus.closeMenu();
  }
  chooseMenuItem(action: string): void {
    this.menus.chooseMenuItem(action);
  }
  cancelDelete(): void {
    this.menus.cancelDelete();
  }
  confirmDelete(): Promise<void> {
    return this.menus.confirmDelete();
  }
}
