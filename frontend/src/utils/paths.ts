// Path helpers of the page. Local paths on this system begin with "/" and are case-sensitive;
// they are keyed and split exactly as the back end does, so the two always agree. Drive-letter
// and share paths ("C:\x", "\\srv\share\x") keep their own rules, and remote URIs split on "/".
import { isRemote, remotePrefixOf } from "./remote";

/** One breadcrumb: the text shown and the location it opens. */
export interface Crumb {
  readonly label: string;
  readonly path: string;
}

/** Whether `path` is a local path of this system (it begins with "/"). */
export function isSlashPath(path: string): boolean {
  return path.startsWith("/");
}

/** Whether `text` is of the drive-letter form: a letter, a colon, then a slash, a backslash or nothing. */
export function isDrivePath(text: string): boolean {
  return /^[A-Za-z]:([\\/]|$)/.test(text);
}

function trimTrailing(text: string, ch: string): string {
  let end = text.length;
  while (end > 0 && text[end - 1] === ch) end--;
  return text.slice(0, end);
}

/** "/" paths without their trailing "/"; the root stays "/". */
function trimSlashes(path: string): string {
  return trimTrailing(path, "/") || "/";
}

/**
 * The key by which paths are matched (favourites, shelf, groups, watched folders, folder views):
 * for "/" paths the path without trailing "/", case kept; for any other text the text without
 * trailing backslashes, lower-cased.
 */
export function pathKey(path: string): string {
  if (isSlashPath(path)) return trimSlashes(path);
  return trimTrailing(path, "\\").toLowerCase();
}

/** Whether two paths name the same location by their keys. */
export function samePath(a: string, b: string): boolean {
  return pathKey(a) === pathKey(b);
}

/** The key of a folder's view settings; a folder-change event carries the same key. */
export function folderViewKey(path: string): string {
  if (isSlashPath(path)) return pathKey(path);
  return trimTrailing(path.trimEnd(), "\\").toLowerCase();
}

/** The view keys of a folder and of every folder above it, nearest first. */
export function folderAncestors(path: string): string[] {
  const key = folderViewKey(path);
  if (key === "") return [];
  if (isSlashPath(key)) {
    const parts = key.split("/").filter(Boolean);
    const keys = parts.map((_, i) => "/" + parts.slice(0, parts.length - i).join("/"));
    keys.push("/");
    return keys;
  }
  if (isRemote(key) || !key.includes("\\")) return [key];
  const lead = key.startsWith("\\\\") ? "\\\\" : "";
  const parts = key.split("\\").filter(Boolean);
  const keys: string[] = [];
  for (let n = parts.length; n >= 1; n--) {
    const joined = lead + parts.slice(0, n).join("\\");
    if (joined !== keys[keys.length - 1]) keys.push(joined);
  }
  return keys;
}

/** The last non-empty segment of `path`, or the path itself when it has none ("/" for the root). */
export function baseName(path: string): string {
  const sep = isRemote(path) || isSlashPath(path) ? "/" : "\\";
  const parts = path.split(sep).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/**
 * The folder that holds the item at `path` (what a shelf item opens), or null when there is
 * none: the root, a bare drive, a path without a folder part, or a remote URI.
 */
export function containingFolder(path: string): string | null {
  if (isRemote(path)) return null;
  if (isSlashPath(path)) {
    const trimmed = trimSlashes(path);
    if (trimmed === "/") return null;
    const cut = trimmed.lastIndexOf("/");
    return cut === 0 ? "/" : trimmed.slice(0, cut);
  }
  const trimmed = trimTrailing(path, "\\");
  const cut = trimmed.lastIndexOf("\\");
  if (cut <= 0) return null;
  const folder = trimmed.slice(0, cut);
  return /^[A-Za-z]:$/.test(folder) ? folder + "\\" : folder;
}

/** The breadcrumbs of a location, from its root to itself. */
export function splitCrumbs(path: string): Crumb[] {
  if (path === "") return [];
  const prefix = remotePrefixOf(path);
  if (prefix !== null) return remoteCrumbs(prefix, path.slice(prefix.length));
  if (isSlashPath(path)) {
    const crumbs: Crumb[] = [{ label: "/", path: "/" }];
    let at = "";
    for (const part of path.split("/").filter(Boolean)) {
      at += "/" + part;
      crumbs.push({ label: part, path: at });
    }
    return crumbs;
  }
  if (path.startsWith("\\\\")) return shareCrumbs(path);
  const [first, ...rest] = trimTrailing(path, "\\").split("\\");
  const crumbs: Crumb[] = [{ label: first, path: first + "\\" }];
  let at = first + "\\";
  for (const part of rest) {
    if (part === "") continue;
    at = at.endsWith("\\") ? at + part : at + "\\" + part;
    crumbs.push({ label: part, path: at });
  }
  return crumbs;
}

function remoteCrumbs(prefix: string, rest: string): Crumb[] {
  const slash = rest.indexOf("/");
  const name = slash < 0 ? rest : rest.slice(0, slash);
  const crumbs: Crumb[] = [{ label: name, path: prefix + name + "/" }];
  let at = prefix + name;
  for (const part of (slash < 0 ? "" : rest.slice(slash)).split("/").filter(Boolean)) {
    at += "/" + part;
    crumbs.push({ label: part, path: at });
  }
  return crumbs;
}

// A share path starts at its share, "\\server\share", as the drive prefix treats it.
function shareCrumbs(path: string): Crumb[] {
  const parts = path.slice(2).split("\\").filter(Boolean);
  if (parts.length === 0) return [];
  const root = "\\\\" + parts.slice(0, 2).join("\\");
  const crumbs: Crumb[] = [{ label: root, path: root + "\\" }];
  let at = root;
  for (const part of parts.slice(2)) {
    at += "\\" + part;
    crumbs.push({ label: part, path: at });
  }
  return crumbs;
}

/** The drive letter ("c:") or share ("\\srv\share") that begins a path, lower-cased; else empty. */
export function drivePrefix(text: string): string {
  const t = trimTrailing(text.trim(), "\\");
  const drive = /^[A-Za-z]:/.exec(t);
  if (drive) return drive[0].toLowerCase();
  const share = /^\\\\[^\\]+\\[^\\]+/.exec(t);
  return share ? share[0].toLowerCase() : "";
}

/**
 * Whether a drop from one folder into another moves or copies by their texts: it moves within
 * one drive letter or share, and copies across them and whenever a remote location is involved.
 * Between two "/" paths the texts cannot tell (a file system may be mounted anywhere): the page
 * asks the back end which file systems hold them.
 */
export function dropAction(source: string, target: string): "move" | "copy" {
  const from = drivePrefix(source);
  return from !== "" && from === drivePrefix(target) ? "move" : "copy";
}
