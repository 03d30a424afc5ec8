// The calls behind the remote connections dialog, in the order the back end needs them: the
// record first, then its password, which never travels in the record.
import {
  remoteConnAdd,
  remoteConnRemove,
  remoteConnTest,
  remoteConnTestForm,
  remoteConnUpdate,
  remotePasswordDelete,
  remotePasswordSet,
} from "../../api/commands";
import { stateGet } from "../../api";
import type { RemoteConn } from "../../api/types";
import { passwordOf, recordOf, testFormOf, type ConnForm } from "./connForm";

/**
 * Saves the form as a new connection (`editId` null) or over the one of `editId`, then stores or
 * deletes its password. `onSaved` receives the answered list and the saved connection's id as soon
 * as the record itself is saved, so the window follows even when the password step then fails.
 * `beforeKeyring` runs, and is awaited, before the keyring is asked, which may hold the window
 * while the desktop's unlock prompt is open. Any failure rejects and stops the steps after it.
 */
export async function saveConnection(
  form: ConnForm,
  editId: string | null,
  conns: readonly RemoteConn[],
  onSaved: (list: RemoteConn[], id: string | null) => void,
  beforeKeyring: () => Promise<void> = async () => {},
): Promise<void> {
  const conn = recordOf(form, editId, conns);
  const storePassword = form.remember && form.password !== "";
  if (editId !== null) {
    const list = await remoteConnUpdate(editId, conn);
    onSaved(list, editId);
    if (form.clearPassword) await beforeKeyring().then(() => remotePasswordDelete(editId));
    else if (storePassword) await beforeKeyring().then(() => remotePasswordSet(editId, form.password));
    return;
  }
  const list = await remoteConnAdd(conn);
  const saved = list.find((c) => c.name === conn.name);
  onSaved(list, saved?.id ?? null);
  if (storePassword && saved) await beforeKeyring().then(() => remotePasswordSet(saved.id, form.password));
}

/** Tests the saved connection of the name as typed while editing, else the unsaved form; resolves
 * with the server key's fingerprint (empty when the kind has none). */
export function testConnection(form: ConnForm, editing: boolean): Promise<string> {
  return editing ? remoteConnTest(form.name, passwordOf(form)) : remoteConnTestForm(testFormOf(form));
}

export const removeConnection = (id: string) => remoteConnRemove(id);

const asciiLower = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

/**
 * The list with the fingerprint a good test of the saved connection `name` stored, or null when
 * nothing changes. The back end keeps the first key it sees for a connection without one; taking
 * it into the list keeps a later save from sending the old empty key back over it.
 */
export function withLearnedKey(conns: readonly RemoteConn[], name: string, fingerprint: string): RemoteConn[] | null {
  if (fingerprint === "") return null;
  const key = asciiLower(name);
  const index = conns.findIndex((c) => asciiLower(c.name) === key);
  if (index < 0 || conns[index].knownHostKey !== "") return null;
  return conns.map((c, i) => (i === index ? { ...c, knownHostKey: fingerprint } : c));
}

/** The saved connections as the back end holds them now. */
export const savedConnections = (): Promise<RemoteConn[]> => stateGet().then((s) => [...s.remoteConns]);

/**
 * The list with each key it lacks taken from `saved` (the back end's list), matched by id, or
 * null when nothing changes. A browse trusts the first key its server presents without the window
 * hearing of it; a key only ever goes from none to trusted, so an answer overtaken by later
 * changes still takes nothing stale into the list.
 */
export function withPinnedKeys(conns: readonly RemoteConn[], saved: readonly RemoteConn[]): RemoteConn[] | null {
  const keys = new Map(saved.filter((c) => c.knownHostKey !== "").map((c) => [c.id, c.knownHostKey]));
  if (!conns.some((c) => c.knownHostKey === "" && keys.has(c.id))) return null;
  return conns.map((c) => (c.knownHostKey === "" && keys.has(c.id) ? { ...c, knownHostKey: keys.get(c.id)! } : c));
}
