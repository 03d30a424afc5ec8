// The connection form of the remote connections dialog: its values, how a kind change resets
// them, and the records a save and a test send. The calls themselves are in ./connActions.
import type { RemoteConn, RemoteConnForm } from "../../api/types";
import { REMOTE_FORM_TEXTS } from "../../i18n/fixedTexts";
import type { BackendKind } from "../../utils/remote";

export type AuthKind = "password" | "key";

export interface ConnForm {
  readonly name: string;
  readonly kind: BackendKind;
  readonly host: string;
  /** Held as typed; turned into a number only when sent. */
  readonly port: string;
  readonly username: string;
  readonly auth: AuthKind;
  readonly keyPath: string;
  readonly password: string;
  readonly remember: boolean;
  readonly clearPassword: boolean;
}

/** The kinds in the order the selector offers them, with their labels and default ports. */
export const KINDS: ReadonlyArray<{ readonly kind: BackendKind; readonly label: string; readonly port: string }> = [
  { kind: "sftp", label: REMOTE_FORM_TEXTS.kinds.sftp, port: "22" },
  { kind: "ftp", label: REMOTE_FORM_TEXTS.kinds.ftp, port: "21" },
  { kind: "webdav", label: REMOTE_FORM_TEXTS.kinds.webdav, port: "443" },
];

/** The authentications a kind offers, the first being its default; only SFTP takes a key. */
export function authOptions(kind: BackendKind): readonly AuthKind[] {
  return kind === "sftp" ? ["password", "key"] : ["password"];
}

export const NEW_FORM: ConnForm = {
  name: "",
  kind: "sftp",
  host: "",
  port: "22",
  username: "",
  auth: "password",
  keyPath: "",
  password: "",
  remember: true,
  clearPassword: false,
};

const asKind = (kind: string): BackendKind => (kind === "ftp" || kind === "webdav" ? kind : "sftp");

/** The form for editing a saved connection: its fields, no password, remember ticked. */
export function formOf(conn: RemoteConn): ConnForm {
  return {
    ...NEW_FORM,
    name: conn.name,
    kind: asKind(conn.kind),
    host: conn.host,
    port: String(conn.port),
    username: conn.username,
    auth: conn.auth === "key" ? "key" : "password",
    keyPath: conn.keyPath ?? "",
  };
}

/** Another kind: its default port (over any typed one), password authentication, and the key
 * path kept only for SFTP. */
export function withKind(form: ConnForm, kind: BackendKind): ConnForm {
  const port = KINDS.find((k) => k.kind === kind)!.port;
  return { ...form, kind, port, auth: authOptions(kind)[0], keyPath: kind === "sftp" ? form.keyPath : "" };
}

/** Whether the form asks for a key path. */
export const wantsKeyPath = (form: Pick<ConnForm, "kind" | "auth">) => form.kind === "sftp" && form.auth === "key";

/**
 * The port text as a number: `fallback` when it is empty or not a whole number. A number beyond
 * the port range becomes 0, which the back end refuses as a save and cannot connect to as a test,
 * rather than a call the command reader refuses with a text about types.
 */
export function portOf(text: string, fallback: number): number {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return fallback;
  const n = Number(t);
  return n <= 65535 ? n : 0;
}

/** The record a save sends: trimmed texts, port 0 for an unusable port text, the edited
 * connection's host key kept (none while adding). */
export function recordOf(form: ConnForm, editId: string | null, conns: readonly RemoteConn[]): RemoteConn {
  const knownHostKey = editId === null ? "" : (conns.find((c) => c.id === editId)?.knownHostKey ?? "");
  return {
    id: editId ?? "",
    name: form.name.trim(),
    kind: form.kind,
    host: form.host.trim(),
    port: portOf(form.port, 0),
    username: form.username.trim(),
    auth: form.auth,
    keyPath: form.keyPath.trim(),
    knownHostKey,
  };
}

/** An empty password field means no password. */
export const passwordOf = (form: Pick<ConnForm, "password">): string | null =>
  form.password === "" ? null : form.password;

/** What a test of the unsaved form sends: port 22 for an unusable port text. */
export function testFormOf(form: ConnForm): RemoteConnForm {
  return {
    kind: form.kind,
    host: form.host.trim(),
    port: portOf(form.port, 22),
    username: form.username.trim(),
    auth: form.auth,
    keyPath: form.keyPath.trim(),
    password: passwordOf(form),
  };
}
