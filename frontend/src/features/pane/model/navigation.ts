// Loading with load numbers, so that only the latest answer counts, the history, and opening
// entries and places.
import { listDir, openPath, parentDir } from "../../../api";
import type { Listing, SortDir, SortKey } from "../../../api/types";
import { resolveFolderView, viewDefaults } from "../../../utils/folderView";
import { containingFolder, samePath } from "../../../utils/paths";
import type { PaneStore } from "./paneStore";
import type { Search } from "./search";
import type { Selection } from "./selection";
import type { PaneState } from "./state";

interface PendingLoad {
  readonly path: string;
  readonly quiet: boolean;
  readonly addToHistory: boolean;
  readonly keepView: boolean;
}

export class Navigation {
  private loadSeq = 0;
  private pending: PendingLoad | null = null;
  /** The place `openPlace` looks at, whose failure to list as a folder is not noted. */
  private probing: string | null = null;

  constructor(
    private readonly store: PaneStore,
    private readonly filter: Search,
    private readonly selection: Selection,
  ) {}

  /**
   * Lists `path`; only the answer of the latest load counts, failures included. The list starts
   * at the top but for a quiet reload of the same folder that `keepView` asks to keep in place.
   */
  async load(path: string, quiet: boolean, addToHistory: boolean, keepView = false): Promise<void> {
    if (path === "") return;
    const store = this.store;
    const seq = ++this.loadSeq;
    this.pending = { path, quiet, addToHistory, keepView };
    if (!quiet) store.set({ loading: true, error: null, selection: [], anchor: -1 });
    const { prefs, folderViews } = store.env();
    const view = resolveFolderView(folderViews, path, viewDefaults(prefs));
    try {
      // A folder's stored words go back as stored: the back end sorts an unknown one by name,
      // ascending.
      const listing = await listDir(path, prefs.showHidden, view.sortBy as SortKey, view.sortDir as SortDir);
      if (seq !== this.loadSeq) return;
      this.adopt(listing, addToHistory, quiet, keepView);
    } catch (e) {
      if (seq !== this.loadSeq) return;
      store.fail(e, path, true, this.probing !== path || (e as { code?: unknown }).code !== "notADir");
    } finally {
      if (seq === this.loadSeq) {
        this.pending = null;
        if (store.get().loading) store.set({ loading: false });
      }
    }
  }

  private adopt(listing: Listing, addToHistory: boolean, quiet: boolean, keepView: boolean): void {
    const s = this.store.get();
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
    this.store.set(patch);
    this.store.env().onFolder?.(listing.path);
  }

  private stillListed(selection: readonly string[], listing: Listing): readonly string[] {
    if (selection.length === 0) return selection;
    const s = this.store.get();
    const known = new Set(listing.entries.map((e) => e.path));
    for (const l of s.columns.values()) for (const e of l.entries) known.add(e.path);
    for (const h of s.search?.result.hits ?? []) known.add(h.path);
    const kept = selection.filter((p) => known.has(p));
    return kept.length === selection.length ? selection : kept;
  }

  /** Drops the answers of the loads still on their way: the pane is gone. */
  dispose(): void {
    this.loadSeq++;
    this.pending = null;
  }

  navigate(path: string): void {
    void this.startNavigation(path);
  }

  private startNavigation(path: string): Promise<void> {
    this.filter.setFilter("");
    return this.load(path, false, true);
  }

  /**
   * Opens a place known only by its path: a folder in the pane, while anything that is no folder
   * shows the folder that holds it, with it selected.
   */
  async openPlace(path: string): Promise<void> {
    this.probing = path;
    const listed = this.startNavigation(path);
    const first = this.loadSeq;
    try {
      await listed;
    } finally {
      this.probing = null;
    }
    const error = this.store.get().error;
    if (this.loadSeq !== first || error?.code !== "notADir" || error.path !== path) return;
    const folder = containingFolder(path);
    if (folder === null) return;
    const shown = this.load(folder, false, true);
    const second = this.loadSeq;
    await shown;
    if (this.loadSeq !== second || this.store.get().error) return;
    const index = this.store.derived().shown.findIndex((e) => samePath(e.path, path));
    if (index >= 0) this.selection.selectIndex(index);
  }

  /** Lists the folder again; while a load is under way, that load is repeated in its place,
   * so that a navigation is never dropped for the folder it leaves. */
  refresh(): void {
    const pending = this.pending;
    if (pending) void this.load(pending.path, false, pending.addToHistory);
    else void this.load(this.store.get().folder, false, false);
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
    else void this.load(this.store.get().folder, true, false, keepView);
  }

  back(): void {
    this.step("back");
  }

  forward(): void {
    this.step("forward");
  }

  private step(way: "back" | "forward"): void {
    const s = this.store.get();
    const from = way === "back" ? s.back : s.forward;
    if (from.length === 0) return;
    const target = from[from.length - 1];
    const rest = from.slice(0, -1);
    const onto = way === "back" ? s.forward : s.back;
    const pushed = s.folder !== "" ? [...onto, s.folder] : onto;
    this.store.set(way === "back" ? { back: rest, forward: pushed } : { forward: rest, back: pushed });
    void this.load(target, false, false);
  }

  /** Lists the parent folder; dropped when the pane was sent elsewhere before it was known. */
  async goUp(): Promise<void> {
    const folder = this.store.get().folder;
    if (folder === "") return;
    const seq = this.loadSeq;
    let parent: string | null;
    try {
      parent = await parentDir(folder);
    } catch (e) {
      console.error("parent_dir_cmd failed", e);
      return;
    }
    if (parent !== null && seq === this.loadSeq) this.navigate(parent);
  }

  /** Opens an entry: a folder in the pane, a file with its program. */
  async open(entry: { readonly path: string; readonly isDir: boolean }): Promise<void> {
    if (entry.isDir) {
      this.navigate(entry.path);
      return;
    }
    const seq = this.loadSeq;
    try {
      await openPath(entry.path, false);
    } catch {
      // A failure that comes after the pane went elsewhere belongs to no folder it shows.
      if (seq === this.loadSeq) this.store.set({ error: { code: "open", message: "", path: entry.path } });
    }
  }

  dismissError(): void {
    this.store.set({ error: null });
  }
}
