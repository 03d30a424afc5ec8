// Start-up choices of the main window and the pane-path rules of layout changes and of the
// watch and workspace synchronisation.
import type { AppState, DriveInfo, ViewPrefs } from "../api/types";
import { isRemote } from "../utils/remote";
import { isDrivePath } from "../utils/paths";
import { normalizeLayout, paneCountOf, type LayoutName } from "../utils/layout";
import { DEFAULT_PREFS } from "./defaultPrefs";
import { panesForLayout, type WorkspaceState } from "./workspace";

/** The folder a pane opens when nothing better is known. */
export const LAST_RESORT_PATH = "/";

/** Whether the drive list is of this system's kind (mount points), which rules out the native menu. */
export function hasSlashDrives(drives: readonly DriveInfo[]): boolean {
  return drives.some((d) => d.root.startsWith("/"));
}

/** Whether a saved path can be opened: drive-letter paths only where the drives are letters. */
export function isUsablePath(path: string, slashDrives: boolean): boolean {
  if (path === "") return false;
  return !(slashDrives && isDrivePath(path));
}

export interface StartLayout {
  readonly layout: LayoutName;
  readonly panePaths: string[];
  readonly nativeShell: boolean;
}

/** The layout and the pane folders the window opens with. */
export function initialPanePaths(state: AppState | null, drives: readonly DriveInfo[]): StartLayout {
  const layout = normalizeLayout(state?.workspace?.layout);
  const slash = hasSlashDrives(drives);
  const usable = (p: unknown): p is string => typeof p === "string" && isUsablePath(p, slash);
  const saved = (state?.workspace?.panes ?? []).map((p) => p?.path).filter(usable);
  const fallback =
    saved[0] ??
    (state?.recents ?? []).map((r) => r?.path).find(usable) ??
    drives.find((d) => d.kind === "fixed")?.root ??
    drives[0]?.root ??
    LAST_RESORT_PATH;
  const panePaths = Array.from({ length: paneCountOf(layout) }, (_, i) => saved[i] ?? fallback);
  return { layout, panePaths, nativeShell: !slash };
}

/**
 * `start` under what the user chose while start-up ran: a layout picked then stands, its panes
 * opening the saved folders, and a pane that has opened a folder keeps it.
 */
export function keepEarlyChoices(
  start: StartLayout,
  now: Pick<WorkspaceState, "layout" | "panePaths" | "activePane">,
  picked: boolean,
): StartLayout {
  const layout = picked ? now.layout : start.layout;
  const saved = panesForLayout(start.panePaths, now.activePane, layout).panePaths;
  return { ...start, layout, panePaths: saved.map((path, i) => now.panePaths[i] || path) };
}

/** The folders to watch: the local pane folders in pane order, duplicates kept. */
export function watchedDirs(paths: readonly string[]): string[] {
  return paths.filter((p) => p !== "" && !isRemote(p));
}

const PREF_KEYS = Object.keys(DEFAULT_PREFS) as (keyof ViewPrefs)[];

/** `base` with every preference that `stored` holds put over it, except those in `kept`. */
export function mergePrefs(
  base: ViewPrefs,
  stored: Partial<ViewPrefs> | null | undefined,
  kept: ReadonlySet<keyof ViewPrefs> = new Set(),
): ViewPrefs {
  const next: Record<string, unknown> = { ...base };
  for (const key of PREF_KEYS) {
    if (kept.has(key)) continue;
    const value = stored?.[key];
    if (value !== undefined && value !== null) next[key] = value;
  }
  return next as unknown as ViewPrefs;
}
