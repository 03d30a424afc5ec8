// Inline rename of one entry, and the batch-rename dialog for several.
import { renamePath } from "../../../api";
import { translate } from "../../../i18n/translate";
import { baseName } from "../../../utils/paths";
import { isRemote } from "../../../utils/remote";
import type { Columns } from "./columns";
import type { Navigation } from "./navigation";
import type { PaneStore } from "./paneStore";

export class Rename {
  constructor(
    private readonly store: PaneStore,
    private readonly navigation: Navigation,
    private readonly columns: Columns,
  ) {}

  startRename(path: string, text: string): void {
    this.store.set({ rename: { path, text } });
  }

  setRenameText(text: string): void {
    const r = this.store.get().rename;
    if (r) this.store.set({ rename: { ...r, text } });
  }

  cancelRename(): void {
    if (this.store.get().rename) this.store.set({ rename: null });
  }

  /** Ends the rename in progress and renames the entry when the name changed; runs at most once. */
  async commitRename(): Promise<void> {
    const store = this.store;
    const r = store.get().rename;
    if (!r) return;
    store.set({ rename: null });
    const newName = r.text.trim();
    const oldName = baseName(r.path);
    if (newName === "" || newName === oldName) return;
    const folder = this.folderHolding(r.path);
    let renamed: string;
    try {
      renamed = await renamePath(folder, oldName, newName);
    } catch (e) {
      store.fail(e, r.path);
      return;
    }
    // The renamed entry stays selected under its new path.
    const selection = store.get().selection.map((p) => (p === r.path ? renamed : p));
    store.set({ selection });
    store.note(`${translate("menu.rename")} — ${oldName} → ${newName}`);
    this.navigation.reloadQuiet();
    if (folder !== store.get().folder && store.get().columns.has(folder)) this.columns.relist(folder);
  }

  /** The folder whose listing shows `path`: a column's folder in the columns view, else the working folder. */
  private folderHolding(path: string): string {
    const d = this.store.derived();
    if (d.columnsMode) {
      for (const folder of d.trail) {
        if (this.store.columnListing(folder)?.entries.some((e) => e.path === path)) return folder;
      }
    }
    return d.workingFolder;
  }

  /** The rename shortcut: one entry is renamed in place, several go to the batch-rename dialog. */
  renameSelection(): void {
    const s = this.store.get();
    if (s.selection.length === 1) {
      this.startRename(s.selection[0], baseName(s.selection[0]));
      return;
    }
    if (s.selection.length === 0) return;
    const d = this.store.derived();
    if (isRemote(d.workingFolder)) {
      this.store.note(translate("batch.remoteUnsupported"));
      return;
    }
    const selected = new Set(s.selection);
    const items = d.shown.filter((e) => selected.has(e.path)).map(({ path, name, isDir }) => ({ path, name, isDir }));
    this.store.set({ batch: items });
  }

  closeBatch(): void {
    this.store.set({ batch: null });
  }

  /** After a batch rename ran: closes the dialog, notes the counts and lists the folder again. */
  batchApplied(report: { readonly done: number; readonly failed: number }): void {
    this.store.set({ batch: null });
    this.store.note(translate("batch.done", { done: report.done, fail: report.failed }));
    this.navigation.reloadQuiet();
  }
}
