// Stand-in for the api module while it is being built: the functions the views call, with the
// names, arguments and rejection rules of the page's command client, and the records they
// answer. The views import it from one place, so switching to the real module is a change of
// import paths.
import { invoke } from "./host";
import { isRemote } from "../../utils/remote";

export { REMOTE_SCHEMES, SFTP_SCHEME, backendKindOf, isRemote } from "../../utils/remote";

/** One directory entry. */
export interface Entry {
  readonly name: string;
  readonly path: string;
  readonly isDir: boolean;
  readonly isHidden: boolean;
  readonly readonly: boolean;
  readonly createdMs: number;
  readonly size: number;
  readonly mtimeMs: number;
}

/** A folder listing. */
export interface Listing {
  readonly path: string;
  readonly entries: readonly Entry[];
  readonly truncated: boolean;
  readonly total: number;
  readonly readMs: number;
}

export interface DriveInfo {
  readonly letter: string;
  readonly root: string;
  readonly label: string | null;
  readonly kind: string;
  readonly freeBytes: number;
  readonly totalBytes: number;
}

export interface SearchHit {
  readonly path: string;
  readonly name: string;
  readonly isDir: boolean;
  readonly readonly: boolean;
  readonly size: number;
  readonly mtimeMs: number;
}

export interface SearchResult {
  readonly root: string;
  readonly hits: readonly SearchHit[];
  readonly truncated: boolean;
  readonly scanned: number;
  readonly readMs: number;
}

export interface ViewPrefs {
  readonly sortBy: string;
  readonly sortDir: string;
  readonly showHidden: boolean;
  readonly theme: string;
  readonly lang: string;
  readonly viewMode: string;
  readonly keymap: string;
  readonly groupBy: string;
  readonly columns: readonly string[];
}

export interface FolderView {
  readonly viewMode?: string | null;
  readonly sortBy?: string | null;
  readonly sortDir?: string | null;
  readonly groupBy?: string | null;
}

export interface FavItem {
  readonly path: string;
  readonly name: string;
  readonly addedAt: number;
}

export interface RecentItem {
  readonly path: string;
  readonly name: string;
  readonly visitedAt: number;
}

export interface ColorRuleRecord {
  readonly id: string;
  readonly kind: string;
  readonly value: string;
  readonly color: string;
}

export interface SideGroup {
  readonly id: string;
  readonly name: string;
  readonly items: readonly { readonly path: string; readonly name: string }[];
}

/** The whole persisted user state, as the state commands answer it. */
export interface AppState {
  readonly favorites: readonly FavItem[];
  readonly recents: readonly RecentItem[];
  readonly prefs: ViewPrefs;
  readonly workspace: { readonly layout: string; readonly panes: readonly { readonly path: string }[] };
  readonly remoteConns: readonly unknown[];
  readonly shelf: readonly { readonly path: string; readonly name: string; readonly isDir: boolean; readonly addedAt: number }[];
  readonly quickLaunch: { readonly disabled: readonly string[]; readonly custom: readonly unknown[] };
  readonly colorRules: readonly ColorRuleRecord[];
  readonly shortcuts: Readonly<Record<string, string>>;
  readonly sideGroups: readonly SideGroup[];
  readonly folderViews: Readonly<Record<string, FolderView>>;
  readonly viewPresets: readonly unknown[];
}

/** A failed command as the page handles it: a code and a readable message. */
export class ApiError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = "ApiError";
    this.code = code;
  }

  /** Any rejection value as an ApiError: a record with a code keeps it, anything else is "io". */
  static wrap(value: unknown): ApiError {
    if (value instanceof ApiError) return value;
    if (typeof value === "object" && value !== null && "code" in value) {
      const { code, message } = value as { code: unknown; message?: unknown };
      return new ApiError(String(code), message == null ? String(code) : String(message));
    }
    return new ApiError("io", String(value));
  }
}

async function wrapped<T>(call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (e) {
    throw ApiError.wrap(e);
  }
}

export function listDir(path: string, showHidden: boolean, sortBy: string, sortDir: string): Promise<Listing> {
  return wrapped(
    isRemote(path)
      ? invoke<Listing>("remote_list_cmd", { uri: path, showHidden, sortBy, sortDir })
      : invoke<Listing>("list_dir_cmd", { path, showHidden, sortBy, sortDir }),
  );
}

export function listDrives(): Promise<DriveInfo[]> {
  return wrapped(invoke<DriveInfo[]>("list_drives_cmd", {}));
}

export function parentDir(path: string): Promise<string | null> {
  return isRemote(path)
    ? invoke<string | null>("remote_parent_cmd", { uri: path })
    : invoke<string | null>("parent_dir_cmd", { path });
}

export async function openPath(path: string, reveal: boolean): Promise<void> {
  await wrapped(isRemote(path) ? invoke("remote_open_cmd", { uri: path }) : invoke("open_path_cmd", { path, reveal }));
}

export function stateGet(): Promise<AppState> {
  return invoke<AppState>("state_get_cmd", {});
}

const PREF_KEYS = ["sortBy", "sortDir", "showHidden", "theme", "lang", "viewMode", "keymap", "groupBy", "columns"] as const;

export function setPrefs(patch: Partial<ViewPrefs>): Promise<AppState> {
  const args: Record<string, unknown> = {};
  for (const key of PREF_KEYS) args[key] = patch[key] ?? null;
  return wrapped(invoke<AppState>("state_prefs_cmd", args));
}

export function favAdd(path: string): Promise<AppState> {
  return wrapped(invoke<AppState>("fav_add_cmd", { path }));
}

export function favRemove(path: string): Promise<AppState> {
  return wrapped(invoke<AppState>("fav_remove_cmd", { path }));
}

export function renamePath(parent: string, oldName: string, newName: string): Promise<string> {
  return wrapped(
    isRemote(parent)
      ? invoke<string>("remote_rename_cmd", { parentUri: parent, oldName, newName })
      : invoke<string>("rename_cmd", { parentDir: parent, oldName, newName }),
  );
}

export function searchDir(path: string, query: string, showHidden: boolean): Promise<SearchResult> {
  if (isRemote(path)) {
    return Promise.reject(new ApiError("unsupported", "remote recursive search not supported in v1"));
  }
  return wrapped(invoke<SearchResult>("search_cmd", { path, query, showHidden }));
}

export async function watchSync(dirs: readonly string[]): Promise<void> {
  try {
    await invoke("watch_sync_cmd", { dirs });
  } catch (e) {
    console.error("watch_sync_cmd failed", e);
  }
}

export async function wsSave(layout: string, panes: readonly string[]): Promise<void> {
  try {
    await invoke("ws_save_cmd", { layout, panes });
  } catch (e) {
    console.error("ws_save_cmd failed", e);
  }
}
