// Remote locations are URIs that begin with one of these prefixes; everything else is local.

/** The remote back ends. */
export type BackendKind = "sftp" | "ftp" | "webdav";

/** Remote URI prefixes with the back end of each, in lookup order. */
export const REMOTE_SCHEMES: ReadonlyArray<{ readonly prefix: string; readonly kind: BackendKind }> = Object.freeze([
  { prefix: "sftp://", kind: "sftp" },
  { prefix: "ftp://", kind: "ftp" },
  { prefix: "ftps://", kind: "ftp" },
  { prefix: "webdav://", kind: "webdav" },
  { prefix: "webdavs://", kind: "webdav" },
] as const);

export const SFTP_SCHEME = "sftp://";

/** The prefix of `REMOTE_SCHEMES` that begins `path` (case-sensitive), or null. */
export function remotePrefixOf(path: string): string | null {
  return REMOTE_SCHEMES.find((s) => path.startsWith(s.prefix))?.prefix ?? null;
}

/** Whether `path` is a remote URI. */
export function isRemote(path: string): boolean {
  return remotePrefixOf(path) !== null;
}

/** The back end of the first prefix that begins `uri`, or null for a local path. */
export function backendKindOf(uri: string): BackendKind | null {
  return REMOTE_SCHEMES.find((s) => uri.startsWith(s.prefix))?.kind ?? null;
}
