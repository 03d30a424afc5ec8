// Copy and cut of the selection into the in-app clipboard, and paste into the working folder.
import { transferAll } from "../../../api/transfer";
import { translate } from "../../../i18n/translate";
import { ClipboardStore, type ClipMode } from "../../../stores/ClipboardStore";
import type { Navigation } from "./navigation";
import type { PaneStore } from "./paneStore";

export class Clipboard {
  constructor(
    private readonly store: PaneStore,
    private readonly navigation: Navigation,
  ) {}

  copyToClipboard(mode: ClipMode): void {
    const selected = new Set(this.store.get().selection);
    const items = this.store
      .derived()
      .shown.filter((e) => selected.has(e.path))
      .map(({ path, name, isDir }) => ({ path, name, isDir }));
    if (items.length === 0) return;
    ClipboardStore.set(mode, items);
    this.store.note(translate(mode === "cut" ? "clip.cutDone" : "clip.copyDone", { count: items.length }));
  }

  /** Transfers what the clipboard holds into the working folder, one item after another. */
  async paste(): Promise<void> {
    const store = this.store;
    if (store.refusesTransfers()) return;
    const clip = ClipboardStore.get();
    if (clip.items.length === 0) {
      store.note(translate("clip.clipboardEmpty"));
      return;
    }
    const action = clip.mode === "cut" ? "move" : "copy";
    const { done, failed, firstError, firstFailed } = await transferAll(
      action,
      clip.items.map((i) => i.path),
      store.derived().workingFolder,
    );
    if (clip.mode === "cut" && failed === 0) ClipboardStore.clear();
    // The card names the item that failed; the note, in place of the copy's, tells the counts.
    if (failed > 0) store.fail(firstError, firstFailed ?? "");
    store.note(translate("clip.pasteDone", { done, fail: failed }));
    this.navigation.reloadQuiet();
  }
}
