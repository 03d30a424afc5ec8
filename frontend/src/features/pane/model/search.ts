// The filter over the folder on show, the search below it, and the pane's Escape.
import { searchDir } from "../../../api";
import type { Entry, Listing } from "../../../api/types";
import { translate } from "../../../i18n/translate";
import { isRemote } from "../../../utils/remote";
import { TYPE_AHEAD_IDLE } from "../typeAhead";
import type { PaneStore } from "./paneStore";

/** The entries of `listing` whose names hold the trimmed filter, in any case. */
export function filterEntries(listing: Listing | null, filter: string): readonly Entry[] {
  if (!listing) return [];
  const needle = filter.trim().toLowerCase();
  if (needle === "") return listing.entries;
  return listing.entries.filter((e) => e.name.toLowerCase().includes(needle));
}

export class Search {
  /** Goes up whenever hits on their way would be stale. */
  private seq = 0;

  constructor(private readonly store: PaneStore) {}

  /** A new filter ends the search. */
  setFilter(text: string): void {
    this.seq++;
    this.store.set({ filter: text, search: null });
  }

  clearSearch(): void {
    this.seq++;
    if (this.store.get().search) this.store.set({ search: null });
  }

  async search(text: string): Promise<void> {
    const store = this.store;
    const query = text.trim();
    const folder = store.get().folder;
    if (query === "" || folder === "") return;
    if (isRemote(folder)) {
      store.note(translate("search.remoteUnsupported"));
      return;
    }
    const seq = ++this.seq;
    store.set({ error: null });
    try {
      const result = await searchDir(folder, query, store.env().prefs.showHidden);
      // A navigation or a new filter since the search began makes its hits stale.
      if (seq !== this.seq) return;
      store.set({ search: { result, query }, selection: [], anchor: -1 });
    } catch (e) {
      if (seq !== this.seq) return;
      store.fail(e, folder);
    }
  }

  /** Escape on the pane: ends the rename, the path editing and the search, closes the menu and
   * forgets the typed prefix. */
  escape(): void {
    this.seq++;
    this.store.set({ rename: null, search: null, typeAhead: TYPE_AHEAD_IDLE, editingPath: false, menu: null });
  }

  setEditingPath(editingPath: boolean): void {
    if (this.store.get().editingPath !== editingPath) this.store.set({ editingPath });
  }
}
