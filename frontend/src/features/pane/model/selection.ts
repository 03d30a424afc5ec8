// The selection of the shown entries: clicks with their modifiers, select all, and type-ahead.
import type { Entry } from "../../../api/types";
import { buildPhoneticIndex, enrichPhoneticIndex, hasChinese, type PhoneticRecord } from "../phonetic";
import { typeAheadStep } from "../typeAhead";
import type { PaneStore } from "./paneStore";
import type { Modifiers } from "./state";

export class Selection {
  /** The type-ahead records of the shown entries they were built for. */
  private phonetic: { shown: readonly Entry[]; records: readonly PhoneticRecord[] } | null = null;

  constructor(private readonly store: PaneStore) {}

  /** A click on an entry at `index` among the shown entries (-1 when it is not among them). */
  select(path: string, index: number, mods: Modifiers): void {
    const store = this.store;
    const s = store.get();
    if (mods.shift && s.anchor >= 0 && index >= 0) {
      const { shown } = store.derived();
      const lo = Math.min(s.anchor, index);
      const hi = Math.max(s.anchor, index);
      store.set({ selection: shown.slice(lo, hi + 1).map((e) => e.path) });
      return;
    }
    if (mods.ctrl) {
      const has = s.selection.includes(path);
      store.set({ anchor: index, selection: has ? s.selection.filter((p) => p !== path) : [...s.selection, path] });
      return;
    }
    store.set({ anchor: index, selection: [path] });
  }

  /** A right click: an entry outside the selection becomes the selection alone. */
  selectForMenu(path: string, index: number): void {
    if (!this.store.get().selection.includes(path)) this.store.set({ anchor: index, selection: [path] });
  }

  selectAll(): void {
    this.store.set({ anchor: -1, selection: this.store.derived().shown.map((e) => e.path) });
  }

  /** Selects the shown entry at `index` alone, making it the anchor. */
  selectIndex(index: number): void {
    const entry = this.store.derived().shown[index];
    if (entry) this.store.set({ anchor: index, selection: [entry.path] });
  }

  /** One typed character; answers the index of the entry it selected, or null. */
  typeAhead(key: string, now: number): number | null {
    const s = this.store.get();
    const { shown } = this.store.derived();
    const from = s.anchor >= 0 && s.anchor < shown.length ? s.anchor : -1;
    const step = typeAheadStep(s.typeAhead, key, now, this.indexShown(shown), from);
    this.store.set({ typeAhead: step.state });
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
}
