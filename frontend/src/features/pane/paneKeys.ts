// The pane's keys: Escape, the shortcut actions, the menu key, then type-ahead.
import type { KeyboardEvent, RefObject } from "react";
import type { Entry } from "../../api/types";
import { effectiveShortcuts, fixedKeyAction, paneActionForCombo, schemeOf } from "../../actions/registry";
import { comboFromEvent, ignoresAppKeys } from "../../utils/shortcuts";
import type { PaneModel } from "./paneModel";

/** The menu key (or Shift+F10) opens the menu of the current entry, else of the background. */
function openMenuByKey(model: PaneModel, list: HTMLElement | null, shown: readonly Entry[]): void {
  if (!list) return;
  const s = model.get();
  const index =
    s.anchor >= 0 && s.anchor < shown.length && s.selection.includes(shown[s.anchor].path)
      ? s.anchor
      : shown.findIndex((entry) => s.selection.includes(entry.path));
  const item = list.querySelector<HTMLElement>(".row.sel, .tile.sel, .col-item.sel");
  const box = (item ?? list).getBoundingClientRect();
  if (index >= 0 && !s.search) model.openEntryMenu(shown[index], index, box.left + 24, item ? box.bottom : box.top + 8);
  else model.openBackgroundMenu(box.left + 24, box.top + 8);
}

export interface PaneKeys {
  readonly model: PaneModel;
  readonly keymap: string;
  readonly shortcuts: Readonly<Record<string, string>> | undefined;
  readonly shown: readonly Entry[];
  /** Gives the keyboard back to the pane. */
  readonly focusPane: () => void;
  readonly listRef: RefObject<HTMLElement | null>;
  readonly typeAhead: (e: KeyboardEvent) => boolean;
}

export function paneKeyDown(keys: PaneKeys): (e: KeyboardEvent<HTMLElement>) => void {
  const { model, focusPane } = keys;
  return (e) => {
    if (ignoresAppKeys(e)) return;
    if (e.key === "Escape") {
      model.escape();
      focusPane();
      return;
    }
    const combo = comboFromEvent(e);
    // A key the scheme fixes to a window action is the window's, whatever a user binds.
    if (combo !== null && fixedKeyAction(schemeOf(keys.keymap), combo)) return;
    const action = combo === null ? null : paneActionForCombo(effectiveShortcuts(keys.shortcuts), combo);
    if (action) {
      e.preventDefault();
      e.stopPropagation();
      action.run(model);
      return;
    }
    // With select-all bound to another key, the browser's own would select the page's text.
    if (combo === "Ctrl+A") {
      e.preventDefault();
      return;
    }
    if (combo === "Shift+F10" || e.key === "ContextMenu") {
      e.preventDefault();
      e.stopPropagation();
      openMenuByKey(model, keys.listRef.current, keys.shown);
      return;
    }
    keys.typeAhead(e);
  };
}
