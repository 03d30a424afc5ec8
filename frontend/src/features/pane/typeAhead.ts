// Type-ahead: typing the start of a name selects the next entry that begins with it.
import { ROW_HEIGHT, TILE_HEIGHT } from "../../utils/layout";

export interface TypeAheadState {
  readonly query: string;
  /** Time of the last key, on a monotonic page clock. */
  readonly at: number;
}

export const TYPE_AHEAD_IDLE: TypeAheadState = { query: "", at: 0 };

/** A pause longer than this starts a new query. */
export const TYPE_AHEAD_PAUSE_MS = 1000;

/** One shown entry as type-ahead matches it: by its lower-cased name or, when made, its romanisation. */
export interface TypeAheadRecord {
  readonly lower: string;
  readonly full: string;
  readonly initials: string;
  readonly hasPinyin: boolean;
}

function matches(record: TypeAheadRecord, q: string): boolean {
  if (record.lower.startsWith(q)) return true;
  return record.hasPinyin && (record.full.startsWith(q) || record.initials.startsWith(q));
}

/** The first record after `from` (wrapping around) that matches `q`, or null. */
function find(index: readonly TypeAheadRecord[], q: string, from: number): number | null {
  const n = index.length;
  if (n === 0) return null;
  const start = Math.min(Math.max(from, -1) + 1, n);
  for (let i = 0; i < n; i++) {
    const at = (start + i) % n;
    if (matches(index[at], q)) return at;
  }
  return null;
}

/** One typed key: the entry to select (or null) and the state after it. */
export function typeAheadStep(
  state: TypeAheadState,
  key: string,
  now: number,
  index: readonly TypeAheadRecord[],
  from: number,
): { index: number | null; state: TypeAheadState } {
  const k = key.toLowerCase();
  const base = now - state.at > TYPE_AHEAD_PAUSE_MS ? "" : state.query;
  if (base === k && [...k].length === 1) return { index: find(index, k, from), state: { query: k, at: now } };
  const q = base + k;
  const grown = find(index, q, from);
  if (grown !== null) return { index: grown, state: { query: q, at: now } };
  const fresh = find(index, k, from);
  if (fresh !== null) return { index: fresh, state: { query: k, at: now } };
  return { index: null, state: { query: state.query, at: now } };
}

/** The scroll position that brings item `index` into view, or null when it is in view already. */
export function scrollTargetFor(
  index: number,
  mode: "icons" | "details",
  tilesPerRow: number,
  viewportHeight: number,
  scrollTop: number,
): number | null {
  const height = mode === "icons" ? TILE_HEIGHT : ROW_HEIGHT;
  const top = mode === "icons" ? Math.floor(index / Math.max(1, tilesPerRow)) * TILE_HEIGHT : index * ROW_HEIGHT;
  const bottom = top + height;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewportHeight) return Math.max(0, bottom - viewportHeight);
  return null;
}
