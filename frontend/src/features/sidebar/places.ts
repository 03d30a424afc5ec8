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

/** A drive's name in the parts its cut takes away in turn; together they are the whole name. */
export interface DriveText {
  /** The label, or the text of the kind, and the opening bracket. */
  readonly label: string;
  /** The mount point up to its last folder. */
  readonly head: string;
  /** The mount point's last folder and the closing bracket. */
  readonly tail: string;
}

/**
 * A drive's name: its label, else the text of its kind, and its letter (here its mount point) in
 * parentheses, so that two drives without labels never read alike.
 */
export function driveText(drive: Pick<DriveInfo, "label" | "kind" | "letter" | "root">, folders = 1): DriveText {
  const name = drive.label ? drive.label : translateKey(`drive.${drive.kind}`);
  const point = pointOf(drive);
  const cut = tailStart(point, folders);
  return { label: `${name} (`, head: point.slice(0, cut), tail: `${point.slice(cut)})` };
}

const pointOf = (drive: Pick<DriveInfo, "letter" | "root">) => drive.letter || drive.root;

/** Where the last `folders` folders of a mount point begin (at their "/"); 0 for fewer. */
function tailStart(point: string, folders: number): number {
  let at = point.length;
  for (let n = 0; n < folders; n++) {
    at = point.lastIndexOf("/", at - 1);
    if (at <= 0) return 0;
  }
  return at;
}

/**
 * The names of `drives`, each keeping as many of its mount point's last folders as it takes
 * for its kept end to differ from every other drive's (as the cut shows them: /mnt/data and
 * ~/ext/data keep "/mnt/data" and "/ext/data"), so that no two read alike however narrow the
 * sidebar is.
 */
export function driveTexts(drives: readonly Pick<DriveInfo, "label" | "kind" | "letter" | "root">[]): DriveText[] {
  const points = drives.map(pointOf);
  const end = (point: string, folders: number) => point.slice(tailStart(point, folders));
  return drives.map((drive, i) => {
    let folders = 1;
    while (
      tailStart(points[i], folders) > 0 &&
      points.some((other, j) => j !== i && end(other, folders) === end(points[i], folders))
    )
      folders++;
    return driveText(drive, folders);
  });
}

const CUT = "…";

/** The longest n in [0, most] for which `fits`(n) holds, `fits` holding for every n below one that does; -1 for none. */
function longest(most: number, fits: (n: number) => boolean): number {
  let [low, high] = [-1, most];
  while (low < high) {
    const mid = Math.floor((low + high + 1) / 2);
    if (fits(mid)) low = mid;
    else high = mid - 1;
  }
  return low;
}

/**
 * The drive's name as it fits `room` pixels, `width` measuring a text: whole where it fits.
 * Else what tells two drives apart stays longest: the mount point first loses the folders before
 * its last one, then the label its end, "…" standing where letters went; a last folder too long
 * on its own keeps its end.
 */
export function fitDriveText(text: DriveText, room: number, width: (text: string) => number): string {
  const { label, tail } = text;
  const whole = label + text.head + tail;
  if (width(whole) <= room) return whole;
  const head = [...text.head];
  if (width(label + CUT + tail) <= room) {
    const n = longest(head.length - 1, (k) => width(label + head.slice(0, k).join("") + CUT + tail) <= room);
    return label + head.slice(0, n).join("") + CUT + tail;
  }
  const letters = [...label];
  if (width(CUT + tail) <= room) {
    const kept = (k: number) => letters.slice(0, k).join("").trimEnd();
    const n = longest(letters.length - 1, (k) => width(kept(k) + CUT + tail) <= room);
    return kept(n) + CUT + tail;
  }
  const end = [...tail];
  const n = longest(end.length - 1, (k) => width(CUT + end.slice(end.length - k).join("")) <= room);
  return CUT + end.slice(end.length - Math.max(0, n)).join("");
}
