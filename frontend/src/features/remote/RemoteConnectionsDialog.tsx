// The saved remote connections: list, add, edit, delete and test them.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { RemoteConn } from "../../api/types";
import { ModalDialog } from "../../components/ModalDialog";
import { REMOTE_FORM_TEXTS } from "../../i18n/fixedTexts";
import { translate } from "../../i18n/translate";
import { failureText } from "../../utils/format";
import { afterPaint } from "../../utils/idle";
import type { BackendKind } from "../../utils/remote";
import { DialogActions, DialogHead, DialogNote } from "../../components/DialogParts";
import {
  removeConnection,
  saveConnection,
  savedConnections,
  testConnection,
  withLearnedKey,
  withPinnedKeys,
} from "./connActions";
import { KINDS, NEW_FORM, authOptions, formOf, wantsKeyPath, withKind, type ConnForm } from "./connForm";

export interface RemoteConnectionsDialogProps {
  readonly open: boolean;
  /** The saved connections of the window's state. */
  readonly conns: readonly RemoteConn[];
  /** Called with every new list of saved connections. */
  readonly onChanged: (conns: RemoteConn[]) => void;
  readonly onClose: () => void;
}

type View = "list" | "edit" | "delete";

/** The text of a test's outcome: connected with the fingerprint when there is one, or the failure. */
export function testNote(outcome: { fingerprint: string } | { error: unknown }): string {
  if ("error" in outcome) return `${translate("remote.testFail")} — ${failureText(outcome.error)}`;
  const ok = translate("remote.testOk");
  return outcome.fingerprint === "" ? ok : `${ok} · ${translate("remote.fingerprint")}: ${outcome.fingerprint}`;
}

/** Text fields of the form: no completion or spelling help on host names and user names. */
const TEXT_FIELD = { autoComplete: "off", autoCorrect: "off", autoCapitalize: "off", spellCheck: false } as const;

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="rm-field">
      <span className="rm-label">
        {label}
        {hint && <span className="rm-hint">{hint}</span>}
      </span>
      {children}
    </label>
  );
}

export function RemoteConnectionsDialog({ open, conns, onChanged, onClose }: RemoteConnectionsDialogProps) {
  const [view, setView] = useState<View>("list");
  const [editId, setEditId] = useState<string | null>(null);
  const [target, setTarget] = useState<RemoteConn | null>(null);
  const [form, setForm] = useState<ConnForm>(NEW_FORM);
  const [note, setNote] = useState("");
  const [testing, setTesting] = useState(false);
  // Answers arriving after the view changed belong to a form no longer shown.
  const visit = useRef(0);
  const latestConns = useRef(conns);
  latestConns.current = conns;
  const latestOnChanged = useRef(onChanged);
  latestOnChanged.current = onChanged;

  const go = (next: View, keptNote = "") => {
    visit.current++;
    setView(next);
    setNote(keptNote);
  };

  useEffect(() => {
    if (!open) return;
    go("list");
    // A browse may have trusted a server's key since the window read its connections; an edit
    // sends the key it finds here.
    savedConnections().then(
      (saved) => {
        const pinned = withPinnedKeys(latestConns.current, saved);
        if (pinned) latestOnChanged.current(pinned);
      },
      (err) => console.error("state_get failed", err),
    );
  }, [open]);

  const patch = (p: Partial<ConnForm>) => setForm((f) => ({ ...f, ...p }));
  const editing = editId !== null;

  const startAdd = () => {
    setEditId(null);
    setForm(NEW_FORM);
    go("edit");
  };
  const startEdit = (conn: RemoteConn) => {
    setEditId(conn.id);
    setForm(formOf(conn));
    go("edit");
  };
  const askDelete = (conn: RemoteConn) => {
    setTarget(conn);
    go("delete", translate("remote.deleteConfirm", { name: conn.name }));
  };

  const save = () => {
    setNote("");
    const at = visit.current;
    let savedId: string | null = null;
    // The form stays as it is while the keyring is asked, and says that it waits: the desktop
    // may be showing its unlock prompt.
    const waitForKeyring = () => {
      if (visit.current !== at) return Promise.resolve();
      setNote(translate("remote.keyringWait"));
      return afterPaint();
    };
    saveConnection(
      form,
      editId,
      latestConns.current,
      (list, id) => {
        onChanged(list);
        savedId = id;
      },
      waitForKeyring,
    ).then(
      () => {
        if (visit.current === at) go("list", translate("remote.saved"));
      },
      (e) => {
        if (visit.current !== at) return;
        // A retry after a failed password step edits what was saved instead of adding it again.
        if (savedId !== null) setEditId(savedId);
        setNote(failureText(e));
      },
    );
  };

  const test = () => {
    setTesting(true);
    setNote("");
    const at = visit.current;
    const name = form.name;
    testConnection(form, editing)
      .then(
        (fingerprint) => {
          if (editing) {
            const learned = withLearnedKey(latestConns.current, name, fingerprint);
            if (learned) onChanged(learned);
          }
          return testNote({ fingerprint });
        },
        (error) => testNote({ error }),
      )
      .then((text) => {
        setTesting(false);
        if (visit.current === at) setNote(text);
      });
  };

  const confirmDelete = () => {
    if (!target) return;
    const at = visit.current;
    removeConnection(target.id).then(
      (list) => {
        onChanged(list);
        if (visit.current === at) go("list");
      },
      (e) => {
        if (visit.current === at) go("list", failureText(e));
      },
    );
  };

  const title = view === "edit" ? translate(editing ? "remote.edit" : "remote.add") : translate("remote.title");

  return (
    <ModalDialog className="dlg dlg-remote" open={open} onClose={onClose}>
      {open && (
        <>
          <DialogHead title={title} button={{ label: translate("preview.close"), onClick: onClose }} />
          <div className="dlg-body">
            {note !== "" && <DialogNote>{note}</DialogNote>}
            {view === "list" && (
              <>
                {conns.length === 0 ? (
                  <p className="rm-empty">{translate("remote.empty")}</p>
                ) : (
                  <ul className="rm-list">
                    {conns.map((c) => (
                      <li key={c.id} className="rm-row">
                        <div className="rm-row-main">
                          <span className="rm-row-name">{c.name}</span>
                          <span className="rm-row-meta">{`${c.username}@${c.host}:${c.port}`}</span>
                        </div>
                        <button type="button" className="btn" onClick={() => startEdit(c)}>
                          {translate("remote.edit")}
                        </button>
                        <button type="button" className="btn btn-danger" onClick={() => askDelete(c)}>
                          {translate("remote.confirmDelete")}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </>
            )}
            {view === "edit" && (
              <form className="rm-form" onSubmit={(e) => e.preventDefault()}>
                <Field label={REMOTE_FORM_TEXTS.protocol}>
                  {editing ? (
                    <input className="rm-input" readOnly value={KINDS.find((k) => k.kind === form.kind)!.label} />
                  ) : (
                    <select
                      className="rm-input"
                      value={form.kind}
                      onChange={(e) => setForm((f) => withKind(f, e.target.value as BackendKind))}
                    >
                      {KINDS.map((k) => (
                        <option key={k.kind} value={k.kind}>
                          {k.label}
                        </option>
                      ))}
                    </select>
                  )}
                </Field>
                <Field label={translate("remote.form.name")} hint={translate("remote.form.nameHint")}>
                  <input
                    className="rm-input"
                    name="name"
                    {...TEXT_FIELD}
                    value={form.name}
                    onChange={(e) => patch({ name: e.target.value })}
                  />
                </Field>
                <Field label={translate("remote.form.host")}>
                  <input
                    className="rm-input"
                    name="host"
                    {...TEXT_FIELD}
                    value={form.host}
                    onChange={(e) => patch({ host: e.target.value })}
                  />
                </Field>
                <div className="rm-grid">
                  <Field label={translate("remote.form.port")}>
                    <input
                      className="rm-input"
                      name="port"
                      type="number"
                      min={1}
                      max={65535}
                      {...TEXT_FIELD}
                      value={form.port}
                      onChange={(e) => patch({ port: e.target.value })}
                    />
                  </Field>
                  <Field label={translate("remote.form.user")}>
                    <input
                      className="rm-input"
                      name="username"
                      {...TEXT_FIELD}
                      value={form.username}
                      onChange={(e) => patch({ username: e.target.value })}
                    />
                  </Field>
                </div>
                <div className="rm-field">
                  <span className="rm-label">{translate("remote.form.auth")}</span>
                  <div className="seg" role="group" aria-label={translate("remote.form.auth")}>
                    {authOptions(form.kind).map((a) => (
                      <button
                        key={a}
                        type="button"
                        className={form.auth === a ? "seg-btn on" : "seg-btn"}
                        aria-pressed={form.auth === a}
                        onClick={() => patch({ auth: a })}
                      >
                        {REMOTE_FORM_TEXTS.auth[a]}
                      </button>
                    ))}
                  </div>
                </div>
                {wantsKeyPath(form) && (
                  <Field label={translate("remote.form.keyPath")}>
                    <input
                      className="rm-input"
                      name="keyPath"
                      {...TEXT_FIELD}
                      value={form.keyPath}
                      onChange={(e) => patch({ keyPath: e.target.value })}
                    />
                  </Field>
                )}
                <Field label={translate(editing ? "remote.form.passwordEdit" : "remote.form.password")}>
                  <input
                    className="rm-input"
                    name="password"
                    type="password"
                    {...TEXT_FIELD}
                    value={form.password}
                    onChange={(e) => patch({ password: e.target.value })}
                  />
                </Field>
                <label className="rm-check">
                  <input
                    type="checkbox"
                    name="remember"
                    checked={form.remember}
                    onChange={(e) => patch({ remember: e.target.checked })}
                  />
                  {translate("remote.form.remember")}
                </label>
                {editing && (
                  <label className="rm-check">
                    <input
                      type="checkbox"
                      name="clearPassword"
                      checked={form.clearPassword}
                      onChange={(e) => patch({ clearPassword: e.target.checked })}
                    />
                    {translate("remote.form.clearPassword")}
                  </label>
                )}
              </form>
            )}
          </div>
          {view === "list" && (
            <DialogActions actions={[{ label: translate("remote.add"), onClick: startAdd, primary: true }]} />
          )}
          {view === "delete" && (
            <DialogActions
              actions={[
                { label: translate("remote.cancel"), onClick: () => go("list") },
                { label: translate("remote.confirmDelete"), onClick: confirmDelete, danger: true },
              ]}
            />
          )}
          {view === "edit" && (
            <DialogActions
              actions={[
                { label: translate(testing ? "remote.testing" : "remote.test"), onClick: test, disabled: testing },
                { label: translate("remote.cancel"), onClick: () => go("list") },
                { label: translate("remote.save"), onClick: save, primary: true },
              ]}
            />
          )}
        </>
      )}
    </ModalDialog>
  );
}
