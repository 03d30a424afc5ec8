// The page's gateway to the back end for the views' everyday calls: listing, opening, previews,
// the state and its favourites and preferences. Remote locations go to the remote commands.
// Commands used by a single view are in ./commands.

import { ApiError, wrapped } from "./ApiError";
import { call } from "./bridge";
import type {
  ActivityRecord,
  AppAction,
  AppState,
  DriveInfo,
  Listing,
  PrefsPatch,
  SearchResult,
  SortDir,
  SortKey,
  TextHead,
} from "./types";
import { REMOTE_SCHEMES, SFTP_SCHEME, backendKindOf, isRemote } from "../utils/remote";

export { ApiError, REMOTE_SCHEMES, SFTP_SCHEME, backendKindOf, isRemote };

const PREF_KEYS = [
  "sortBy",
  "sortDir",
  "showHidden",
  "theme",
  "lang",
  "viewMode",
  "keymap",
  "groupBy",
  "columns",
] as const;

export function listDir(path: string, showHidden: boolean, sortBy: SortKey, sortDir: SortDir): Promise<Listing> {
  return wrapped(
    isRemote(path)
      ? call<Listing>("remote_list_cmd", { uri: path, showHidden, sortBy, sortDir })
      : call<Listing>("list_dir_cmd", { path, showHidden, sortBy, sortDir }),
  );
}

export function listDrives(): Promise<DriveInfo[]> {
  return wrapped(call<DriveInfo[]>("list_drives_cmd"));
}

/** The parent folder, or null at a root; a failure is passed on as it came. */
export function parentDir(path: string): Promise<string | null> {
  return isRemote(path)
    ? call<string | null>("remote_parent_cmd", { uri: path })
    : call<string | null>("parent_dir_cmd", { path });
}

/** Opens a file with its program, or with `reveal` shows it in the file browser. A remote file is
 * downloaded and opened; it cannot be revealed. */
export async function openPath(path: string, reveal: boolean): Promise<void> {
  await wrapped(isRemote(path) ? call("remote_open_cmd", { uri: path }) : call("open_path_cmd", { path, reveal }));
}

export function preview(path: string): Promise<TextHead> {
  if (isRemote(path)) return Promise.reject(new ApiError("unsupported", "remote preview not supported"));
  return wrapped(call<TextHead>("preview_cmd", { path }));
}

export async function trash(path: string): Promise<void> {
  await wrapped(call("trash_cmd", { path }));
}

/** The whole state; a failure is passed on as it came. */
export function stateGet(): Promise<AppState> {
  return call<AppState>("state_get_cmd");
}

/** Changes the given preferences; every key is sent, null for those the patch leaves alone. */
export function setPrefs(patch: PrefsPatch): Promise<AppState> {
  const args: Record<string, unknown> = {};
  for (const key of PREF_KEYS) args[key] = patch[key] ?? null;
  return wrapped(call<AppState>("state_prefs_cmd", args));
}

export function favAdd(path: string): Promise<AppState> {
  return wrapped(call<AppState>("fav_add_cmd", { path }));
}

export function favRemove(path: string): Promise<AppState> {
  return wrapped(call<AppState>("fav_remove_cmd", { path }));
}

/** The newest activity-log entries first, at most `max` (200 when not given). */
export function stateLog(max?: number | null): Promise<ActivityRecord[]> {
  return wrapped(call<ActivityRecord[]>("state_log_cmd", { max: max ?? 200 }));
}

/** Shows the system menu of `path` (its background with `background`) with the program's own
 * actions in a submenu; resolves once the menu is queued, a chosen action arrives as the event
 * "ctx-app-action". */
export async function shellContextMenu(
  path: string,
  submenuLabel: string,
  actions: readonly AppAction[],
  paneId: number,
  background?: boolean,
): Promise<void> {
  await wrapped(call("shell_context_cmd", { path, submenuLabel, actions, paneId, background: background ?? false }));
}

/** Renames an entry of `parent`; resolves with its new path or URI. */
export function renamePath(parent: string, oldName: string, newName: string): Promise<string> {
  return wrapped(
    isRemote(parent)
      ? call<string>("remote_rename_cmd", { parentUri: parent, oldName, newName })
      : call<string>("rename_cmd", { parentDir: parent, oldName, newName }),
  );
}

export function searchDir(path: string, query: string, showHidden: boolean): Promise<SearchResult> {
  if (isRemote(path)) {
    return Promise.reject(new ApiError("unsupported", "remote recursive search not supported in v1"));
  }
  return wrapped(call<SearchResult>("search_cmd", { path, query, showHidden }));
}

export async function openUrl(url: string): Promise<void> {
  await wrapped(call("open_url_cmd", { url }));
}

/** Sends the folders to watch; a failure is only written to the console. */
export async function watchSync(dirs: readonly string[]): Promise<void> {
  try {
    await call("watch_sync_cmd", { dirs });
  } catch (err) {
    console.error("watch_sync_cmd failed", err);
  }
}

/** Saves the pane arrangement; the answer is dropped and a failure only written to the console. */
export async function wsSave(layout: string, panes: readonly string[]): Promise<void> {
  try {
    await call("ws_save_cmd", { layout, panes });
  } catch (err) {
    console.error("ws_save_cmd failed", err);
  }
}
