// The pane's state as a store the views subscribe to, and the values worked out from it.
import type { ApiError } from "../../../api";
import type { Entry, Listing, ViewPrefs } from "../../../api/types";
import { resolveFolderView, viewDefaults } from "../../../utils/folderView";
import { errorText } from "../../../utils/format";
import { filterEntries } from "./search";
import { INITIAL_PANE_STATE, type PaneDerived, type PaneEnv, type PaneState } from "./state";

type Listener = () => void;

export class PaneStore {
  private state: PaneState = INITIAL_PANE_STATE;
  private readonly listeners = new Set<Listener>();
  private derivedCache: {
    state: PaneState;
    prefs: ViewPrefs;
    views: PaneEnv["folderViews"];
    value: PaneDerived;
  } | null = null;
  private shownCache: { listing: Listing | null; filter: string; value: readonly Entry[] } | null = null;

  constructor(readonly env: () => PaneEnv) {}

  get = (): PaneState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  set(patch: Partial<PaneState>): void {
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
    const value = {
      view,
      columnsMode,
      trail,
      workingFolder,
      workingListing,
      shown: this.shownOf(workingListing, s.filter),
    };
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

  note(text: string): void {
    this.env().onNote(text);
  }

  /** Shows the failure of an operation on `path` as the pane's error, and notes it in place of
   * an older note, which would tell of an earlier outcome; `unread` where it was the listing of
   * the folder to show. `noted` false for a look whose failure is an answer (no folder there). */
  fail(error: unknown, path: string, unread = false, noted = true): void {
    const { code, message } = error as ApiError;
    this.set({ error: unread ? { code, message, path, unread } : { code, message, path } });
    if (noted) this.note(errorText(code, message));
  }

  /**
   * Whether the pane refuses entries brought to it (a drop, a paste, a copy from the other pane):
   * while it shows the card of a folder that could not be read, since the folder behind the card
   * is not the one the user sees. The refusal notes the card's reason.
   */
  refusesTransfers(): boolean {
    const error = this.get().error;
    if (!error?.unread) return false;
    this.note(errorText(error.code, error.message));
    return true;
  }
}
