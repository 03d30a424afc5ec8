// The text of a key press, and where keys must be left alone.

/** The parts of a key event that make its combination. */
export interface KeyPress {
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
  readonly metaKey: boolean;
}

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta"]);
// The browser names the arrow keys "ArrowUp" and so on; stored combinations name them "Up".
const ARROW_KEYS = new Map([
  ["ArrowUp", "Up"],
  ["ArrowDown", "Down"],
  ["ArrowLeft", "Left"],
  ["ArrowRight", "Right"],
]);
const NAMED_KEYS = new Set([
  "Backspace",
  "Delete",
  "Enter",
  "Escape",
  "Tab",
  "Up",
  "Down",
  "Left",
  "Right",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "Insert",
]);

/**
 * The combination text of a key press, such as "Ctrl+Shift+K" or "F5", or null for a press that
 * is no shortcut: a modifier alone, the space bar, or a bare character.
 */
export function comboFromEvent(e: KeyPress): string | null {
  let key = ARROW_KEYS.get(e.key) ?? e.key;
  if (key === " ") return null;
  const single = [...key].length === 1;
  if (single) key = key.toUpperCase();
  if (MODIFIER_KEYS.has(key)) return null;
  const mods: string[] = [];
  if (e.ctrlKey) mods.push("Ctrl");
  if (e.altKey) mods.push("Alt");
  if (e.shiftKey) mods.push("Shift");
  if (e.metaKey) mods.push("Meta");
  const named = NAMED_KEYS.has(key) || /^F([1-9]|1[0-9]|2[0-4])$/.test(key);
  if (!named && single && mods.length === 0) return null;
  return [...mods, key].join("+");
}

/** Whether a key event's target takes typing: a text field, a select, or editable content. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select")) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/** Whether a modal dialog is open in the document. */
export function isModalOpen(doc: Document = document): boolean {
  return doc.querySelector("dialog[open]") !== null;
}

/** Whether pane keys and window-level keys must leave this press alone. */
export function ignoresAppKeys(e: { readonly target: EventTarget | null }): boolean {
  const doc = e.target instanceof Node ? (e.target.ownerDocument ?? document) : document;
  return isModalOpen(doc) || isEditableTarget(e.target);
}
