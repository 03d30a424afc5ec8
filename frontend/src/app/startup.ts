// Start-up choices of the main window and the pane-path rules of layout changes and of the
// watch and workspace synchronisation.
import type { AppState, DriveInfo } from "../api/types";
import { isRemote } from "../utils/remote";
import { isDrivePath } from "../utils/paths";
import { normalizeLayout, paneCountOf, type LayoutName } from "../utils/layout";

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

/** The pane paths and active pane after switching to `layout`: new panes open the active pane's folder. */
export function panesForLayout(
  paths: readonly string[],
  active: number,
  layout: LayoutName,
): { panePaths: string[]; active: number } {
  const n = paneCountOf(layout);
  const next = [...paths];
  const grow = paths[active] ?? "";
  while (next.length < n) next.push(grow);
  next.length = n;
  return { panePaths: next, active: Math.min(active, n - 1) };
}

/** The folders to watch: the local pane folders in pane order, duplicates kept. */
export function watchedDirs(paths: readonly string[]): string[] {
  return paths.filter((p) => p !== "" && !isRemote(p));
}
