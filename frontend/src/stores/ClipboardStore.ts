import { useSyncExternalStore } from "react";

/** One entry held by the in-app clipboard. */
export interface ClipItem {
  readonly path: string;
  readonly name: string;
  readonly isDir: boolean;
}

export type ClipMode = "copy" | "cut";

/** What the clipboard holds. */
export interface ClipState {
  readonly mode: ClipMode;
  readonly items: readonly ClipItem[];
}

type Listener = () => void;

const EMPTY: ClipState = Object.freeze({ mode: "copy", items: Object.freeze([]) });

let state: ClipState = EMPTY;
const listeners = new Set<Listener>();

const copyItems = (items: readonly ClipItem[]): ClipItem[] =>
  items.map(({ path, name, isDir }) => ({ path, name, isDir }));

function replace(next: ClipState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

/**
 * The in-app clipboard shared by every pane: what was copied or cut, waiting to be pasted. It is
 * not the system clipboard and is not kept across restarts.
 */
export const ClipboardStore = {
  /** Replaces the contents with a copy of `items`, then tells every subscriber. */
  set(mode: ClipMode, items: readonly ClipItem[]): void {
    replace(Object.freeze({ mode, items: Object.freeze(copyItems(items)) }));
  },
  /** A copy of the contents, which the caller may change freely. */
  get(): { mode: ClipMode; items: ClipItem[] } {
    return { mode: state.mode, items: copyItems(state.items) };
  },
  /** The current contents as one frozen value, the same object until the next change. */
  snapshot(): ClipState {
    return state;
  },
  /** Empties the clipboard (mode back to "copy"), then tells every subscriber. */
  clear(): void {
    replace(EMPTY);
  },
  isEmpty(): boolean {
    return state.items.length === 0;
  },
  /** Adds a subscriber; returns the function that removes it. */
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
};

/** The clipboard contents, re-rendering the caller on every change. */
export function useClipboard(): ClipState {
  return useSyncExternalStore(ClipboardStore.subscribe, ClipboardStore.snapshot, ClipboardStore.snapshot);
}
