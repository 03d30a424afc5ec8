// The columns view's trail of open folders and their listings, and the collapsed groups.
import { listDir } from "../../../api";
import type { PaneStore } from "./paneStore";
import type { PaneState } from "./state";

export class Columns {
  /** The number of the latest listing asked for each folder: only its answer counts. */
  private readonly asked = new Map<string, number>();

  constructor(private readonly store: PaneStore) {}

  /** A click on a folder item of the column at `column`: opens that folder as the next column. */
  openColumn(column: number, folder: string): void {
    const trail = [...this.store.derived().trail.slice(0, column + 1), folder];
    this.store.set({ trail, anchor: -1, selection: [folder] });
    if (this.store.columnListing(folder)) return;
    // Only while the folder is still open; an answer after navigating away is stale.
    this.list(folder, (s) => s.trail.includes(folder));
  }

  /** Lists the column of `folder` again, while it is open. */
  relist(folder: string): void {
    this.list(folder, (s) => s.columns.has(folder));
  }

  /** Lists `folder` into its column; the answer counts only while `open` holds, and only the
   * answer to the folder's latest listing. */
  private list(folder: string, open: (s: PaneState) => boolean): void {
    const store = this.store;
    const { prefs } = store.env();
    const seq = (this.asked.get(folder) ?? 0) + 1;
    this.asked.set(folder, seq);
    const latest = () => this.asked.get(folder) === seq && open(store.get());
    listDir(folder, prefs.showHidden, prefs.sortBy, prefs.sortDir).then(
      (listing) => {
        if (!latest()) return;
        const columns = new Map(store.get().columns);
        columns.set(folder, listing);
        store.set({ columns });
      },
      (e: unknown) => {
        if (latest()) store.fail(e, folder);
      },
    );
  }

  /** A click on a file item of the columns view. */
  selectColumnFile(path: string): void {
    this.store.set({ anchor: -1, selection: [path] });
  }

  /** A click on the head of a column that is not the last: closes the columns after it. */
  cutTrail(column: number): void {
    this.store.set({ trail: this.store.derived().trail.slice(0, column + 1), selection: [] });
  }

  toggleGroup(key: string): void {
    const collapsed = new Set(this.store.get().collapsed);
    if (!collapsed.delete(key)) collapsed.add(key);
    this.store.set({ collapsed });
  }
}
