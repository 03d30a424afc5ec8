// What the sidebar shows for drives and saved connections, and where they lead.
import type { DriveInfo, RemoteConn } from "../../api/types";
import { translateKey } from "../../i18n/translate";
import { REMOTE_SCHEMES, type BackendKind } from "../../utils/remote";

/** How many recent folders the sidebar lists. */
export const RECENT_LIMIT = 12;

/** The back end of a connection; an empty or unknown kind counts as SFTP. */
export function connKind(conn: Pick<RemoteConn, "kind">): BackendKind {
  return conn.kind === "ftp" || conn.kind === "webdav" ? conn.kind : "sftp";
}

/** The root location of a connection: its kind's first URI prefix, its name and "/". */
export function connLocation(conn: Pick<RemoteConn, "kind" | "name">): string {
  const kind = connKind(conn);
  const prefix = REMOTE_SCHEMES.find((s) => s.kind === kind)!.prefix;
  return `${prefix}${conn.name}/`;
}

/**
 * A drive's name: its label, else the text of its kind, and its letter (here its mount point) in
 * parentheses, so that two drives without labels never read alike.
 */
export function driveText(drive: Pick<DriveInfo, "label" | "kind" | "letter" | "root">): string {
  const name = drive.label ? drive.label : translateKey(`drive.${drive.kind}`);
  return `${name} (${drive.letter || drive.root})`;
}
