// Small stand-ins that several page tests build their cases from.
import type { PaneApi } from "../stores/workspace";
import type { KeyPress } from "../utils/shortcuts";

/** A pane whose operations do nothing and which shows no folder. */
export function paneStub(): PaneApi {
  return {
    navigate: () => {},
    openPlace: () => {},
    refresh: () => {},
    getCwd: () => "",
    getSelectedPaths: () => [],
    refusesTransfers: () => false,
    paste: () => {},
    renameSelection: () => {},
    goUp: () => {},
    copyToClipboard: () => {},
    selectAll: () => {},
  };
}

/** A key press; `mods` names the modifiers held by letter: c(trl), a(lt), s(hift), m(eta). */
export const press = (key: string, mods: string = ""): KeyPress => ({
  key,
  ctrlKey: mods.includes("c"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
  metaKey: mods.includes("m"),
});

/** A word outside the set its type lists, as the back end may answer one it keeps as stored. */
export const storedWord = (word: string): never => word as never;
