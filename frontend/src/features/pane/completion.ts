// Completion of folder and file names in the path editor: the folder part of the typed text is
// listed once, and the part after it filters that listing as the user types.

/** An entry of a listed folder as completion offers it. */
export interface CompletionEntry {
  readonly name: string;
  readonly isDir: boolean;
}

export const MAX_CANDIDATES = 8;

/** The folder part of typed text (up to and including its last separator) and the rest. */
export function splitTypedPath(text: string): { dir: string; partial: string } {
  const t = text.trimEnd();
  const i = Math.max(t.lastIndexOf("\\"), t.lastIndexOf("/"));
  if (i < 0) return { dir: "", partial: t };
  return { dir: t.slice(0, i + 1), partial: t.slice(i + 1) };
}

/** The entries whose names begin with `partial` (ignoring case), folders first, then by name. */
export function completionCandidates(all: readonly CompletionEntry[], partial: string): CompletionEntry[] {
  const p = partial.toLowerCase();
  return all
    .filter((e) => e.name.toLowerCase().startsWith(p))
    .sort((a, b) =>
      a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : a.name.toLowerCase().localeCompare(b.name.toLowerCase()),
    )
    .slice(0, MAX_CANDIDATES);
}

export interface Completion {
  /** The folder part of the text that was listed. */
  readonly dir: string;
  readonly all: readonly CompletionEntry[];
  readonly idx: number;
}

export interface PathEditState {
  readonly text: string;
  readonly completion: Completion | null;
}

/** Lists a folder for completion: every entry, hidden ones too, by name. */
export type FolderLister = (dir: string) => Promise<readonly CompletionEntry[]>;

type Listener = () => void;

/**
 * The editor's text and completion. A listing is asked for only when the folder part of the
 * text changes, and only the answer to the latest request is used, a failure included.
 */
export class PathEditor {
  private state: PathEditState = { text: "", completion: null };
  private lastDir = "";
  private seq = 0;
  private readonly listeners = new Set<Listener>();

  constructor(private readonly list: FolderLister) {}

  get = (): PathEditState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(patch: Partial<PathEditState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  /** Starts editing with `text`; nothing is listed until the text changes. */
  begin(text: string): void {
    this.end();
    this.set({ text });
  }

  /** Drops the completion, so the next edit lists its folder anew. */
  end(): void {
    this.seq++;
    this.lastDir = "";
    this.set({ completion: null });
  }

  /** A change of the text typed by the user. */
  change(text: string): void {
    this.set({ text });
    const { dir } = splitTypedPath(text);
    if (dir === "") {
      this.lastDir = "";
      this.seq++;
      this.set({ completion: null });
      return;
    }
    if (dir === this.lastDir) {
      const c = this.state.completion;
      if (c && c.idx !== 0) this.set({ completion: { ...c, idx: 0 } });
      return;
    }
    this.lastDir = dir;
    const seq = ++this.seq;
    this.list(dir).then(
      (all) => {
        if (seq === this.seq) this.set({ completion: { dir, all, idx: 0 } });
      },
      () => {
        if (seq === this.seq) this.set({ completion: null });
      },
    );
  }

  /** The candidates for the current text, with the highlighted one's position. */
  candidates(): { items: CompletionEntry[]; highlighted: number } {
    const c = this.state.completion;
    if (!c) return { items: [], highlighted: 0 };
    const items = completionCandidates(c.all, splitTypedPath(this.state.text).partial);
    return { items, highlighted: items.length === 0 ? 0 : Math.min(c.idx, items.length - 1) };
  }

  /** The separator put after a completed folder: the one the listed folder's text uses. */
  private separator(): string {
    return this.state.completion?.dir.includes("\\") ? "\\" : "/";
  }

  /** Puts the candidate at `at` into the text, without listing anew, and highlights `highlight`. */
  pick(at: number, highlight = at): void {
    const c = this.state.completion;
    const { items } = this.candidates();
    const entry = items[at];
    if (!c || !entry) return;
    const text = c.dir + entry.name + (entry.isDir ? this.separator() : "");
    this.set({ text, completion: { ...c, idx: highlight } });
  }

  /** Tab: completes the highlighted candidate and moves the highlight on. */
  complete(): boolean {
    const { items, highlighted } = this.candidates();
    if (items.length === 0) return false;
    this.pick(highlighted, (highlighted + 1) % items.length);
    return true;
  }

  /** Moves the highlight by `step`, wrapping. */
  move(step: 1 | -1): boolean {
    const c = this.state.completion;
    const { items, highlighted } = this.candidates();
    if (!c || items.length === 0) return false;
    this.set({ completion: { ...c, idx: (highlighted + step + items.length) % items.length } });
    return true;
  }
}
