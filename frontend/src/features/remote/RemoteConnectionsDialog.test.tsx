import { act, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { listDir } from "../../api";
import type { RemoteConn } from "../../api/types";
import { installDialogShim, pressEscape } from "../../components/dialogShim";
import { REMOTE_FORM_TEXTS } from "../../i18n/fixedTexts";
import { translate } from "../../i18n/translate";
import { setLanguage } from "../../stores/LanguageStore";
import { failureText } from "../../utils/format";
import { FakeBackend } from "../../test/fakeBackend";
import { settle } from "../../test/render";
import { RemoteConnectionsDialog } from "./RemoteConnectionsDialog";

beforeAll(installDialogShim);
// jsdom draws nothing: a frame is a plain turn of the event loop, so `settle` sees it pass.
beforeEach(() => vi.stubGlobal("requestAnimationFrame", (fn: () => void) => setTimeout(fn, 0)));
afterEach(() => vi.unstubAllGlobals());

const CONN_CMDS = /^remote_(conn_(add|update|remove|test|test_form)|password_(set|delete))_cmd$/;

const saved = (patch: Partial<RemoteConn> = {}): RemoteConn => ({
  id: "rc-9",
  name: "box",
  kind: "sftp",
  host: "10.0.0.2",
  port: 2222,
  username: "ann",
  auth: "password",
  keyPath: "",
  knownHostKey: "",
  ...patch,
});

/** The dialog over the fake back end, open, with the list it hands back kept as its conns; they
 * start as the window's copy `first`, by default the back end's. */
function renderDialog(backend: FakeBackend, first: readonly RemoteConn[] = backend.state.remoteConns) {
  const changes: RemoteConn[][] = [];
  let close = 0;
  function Harness() {
    const [conns, setConns] = useState<readonly RemoteConn[]>(first);
    return (
      <RemoteConnectionsDialog
        open
        conns={conns}
        onChanged={(list) => {
          changes.push(list);
          setConns(list);
        }}
        onClose={() => close++}
      />
    );
  }
  const view = render(<Harness />);
  const dialog = () => view.container.querySelector<HTMLDialogElement>("dialog")!;
  const field = (name: string) => dialog().querySelector<HTMLInputElement>(`[name="${name}"]`);
  return {
    ...view,
    changes,
    closes: () => close,
    dialog,
    field,
    title: () => dialog().querySelector(".dlg-title")!.textContent,
    note: () => dialog().querySelector(".dlg-note")?.textContent ?? null,
    /** The connection commands called, with their arguments. */
    sent: () =>
      backend.host.calls
        .filter((c) => CONN_CMDS.test(c.cmd))
        .map((c): [string, Record<string, unknown>] => [c.cmd, c.args]),
    type: (values: Record<string, string>) => {
      for (const [name, value] of Object.entries(values)) fireEvent.change(field(name)!, { target: { value } });
    },
    tick: (name: string, checked: boolean) => {
      if (field(name)!.checked !== checked) fireEvent.click(field(name)!);
    },
    press: async (label: string) => {
      const buttons = [...dialog().querySelectorAll("button")].filter((b) => b.textContent === label);
      fireEvent.click(buttons[buttons.length - 1]);
      await settle();
    },
  };
}

const FILLED = { name: " lab ", host: " 192.168.1.5 ", username: " root " };

describe("the form", () => {
  test.each([
    ["webdav", "443", [REMOTE_FORM_TEXTS.auth.password]],
    ["ftp", "21", [REMOTE_FORM_TEXTS.auth.password]],
    ["sftp", "22", [REMOTE_FORM_TEXTS.auth.password, REMOTE_FORM_TEXTS.auth.key]],
  ])("choosing %s sets port %s, password authentication and its options", async (kind, port, auths) => {
    const view = renderDialog(new FakeBackend());
    await view.press(translate("remote.add"));
    await view.press(REMOTE_FORM_TEXTS.auth.key);
    view.type({ port: "8022", keyPath: "/k/id" });
    fireEvent.change(view.dialog().querySelector("select")!, { target: { value: kind } });
    expect(view.field("port")!.value).toBe(port);
    const seg = [...view.dialog().querySelectorAll(".seg-btn")];
    expect(seg.map((b) => b.textContent)).toEqual(auths);
    expect(seg.filter((b) => b.classList.contains("on")).map((b) => b.textContent)).toEqual([
      REMOTE_FORM_TEXTS.auth.password,
    ]);
    expect(view.field("keyPath")).toBeNull();
    // Back on SFTP with key authentication, the key path was kept only where the kind was SFTP.
    fireEvent.change(view.dialog().querySelector("select")!, { target: { value: "sftp" } });
    await view.press(REMOTE_FORM_TEXTS.auth.key);
    expect(view.field("keyPath")!.value).toBe(kind === "sftp" ? "/k/id" : "");
  });

  test("editing fills the form from the row; the kind is read-only and the edit-only fields show", async () => {
    const backend = new FakeBackend();
    backend.state = { ...backend.state, remoteConns: [saved({ kind: "", auth: "key", keyPath: "/k" })] };
    const view = renderDialog(backend);
    expect(view.dialog().querySelector(".rm-row-meta")!.textContent).toBe("ann@10.0.0.2:2222");
    await view.press(translate("remote.edit"));
    expect(view.title()).toBe(translate("remote.edit"));
    expect(view.dialog().querySelector("select")).toBeNull();
    expect(view.dialog().querySelector<HTMLInputElement>("input[readonly]")!.value).toBe(REMOTE_FORM_TEXTS.kinds.sftp);
    expect(["name", "host", "port", "username", "keyPath", "password"].map((n) => view.field(n)!.value)).toEqual([
      "box",
      "10.0.0.2",
      "2222",
      "ann",
      "/k",
      "",
    ]);
    expect(view.field("password")!.type).toBe("password");
    expect(view.field("remember")!.checked).toBe(true);
    expect(view.field("clearPassword")!.checked).toBe(false);
    expect(view.dialog().textContent).toContain(translate("remote.form.passwordEdit"));
    for (const n of ["name", "host", "username", "password"]) {
      expect(["autocomplete", "spellcheck"].map((a) => view.field(n)!.getAttribute(a))).toEqual(["off", "false"]);
    }
    await view.press(translate("remote.cancel"));
    expect(view.title()).toBe(translate("remote.title"));
  });
});

describe("saving", () => {
  test.each([
    ["add with remember and no password stores none", null, { remember: true, password: "" }, ["remote_conn_add_cmd"]],
    [
      "add with a password but remember unticked stores none",
      null,
      { remember: false, password: "pw" },
      ["remote_conn_add_cmd"],
    ],
    [
      "add stores the password under the new id",
      null,
      { remember: true, password: "pw" },
      ["remote_conn_add_cmd", ["remote_password_set_cmd", { connId: "rc-1", password: "pw" }]],
    ],
    [
      "edit stores a typed password",
      "rc-9",
      { remember: true, password: "pw" },
      ["remote_conn_update_cmd", ["remote_password_set_cmd", { connId: "rc-9", password: "pw" }]],
    ],
    [
      "edit with clear ticked deletes it even with one typed",
      "rc-9",
      { remember: true, password: "pw", clear: true },
      ["remote_conn_update_cmd", ["remote_password_delete_cmd", { connId: "rc-9" }]],
    ],
  ] as const)("%s", async (_, editId, opts, want) => {
    const backend = new FakeBackend();
    backend.state = { ...backend.state, remoteConns: [saved({ knownHostKey: "SHA256:old" })] };
    const view = renderDialog(backend);
    await view.press(translate(editId ? "remote.edit" : "remote.add"));
    view.type({ ...(editId ? {} : FILLED), password: opts.password });
    view.tick("remember", opts.remember);
    if ("clear" in opts) view.tick("clearPassword", true);
    await view.press(translate("remote.save"));
    expect(view.sent().map(([cmd, args]) => (cmd.startsWith("remote_password") ? [cmd, args] : cmd))).toEqual(want);
    // The record goes first, trimmed, never with the password; the edit keeps the stored key.
    const record = view.sent()[0][1].conn;
    expect(record).toEqual(
      editId
        ? { ...saved({ knownHostKey: "SHA256:old" }) }
        : {
            id: "",
            name: "lab",
            kind: "sftp",
            host: "192.168.1.5",
            port: 22,
            username: "root",
            auth: "password",
            keyPath: "",
            knownHostKey: "",
          },
    );
    expect(view.title()).toBe(translate("remote.title"));
    expect(view.note()).toBe(translate("remote.saved"));
    expect(view.changes.at(-1)).toEqual(backend.state.remoteConns);
  });

  test("a refused record keeps the form with the error text and stores no password", async () => {
    const view = renderDialog(new FakeBackend());
    await view.press(translate("remote.add"));
    view.type({ ...FILLED, port: "", password: "pw" });
    await view.press(translate("remote.save"));
    expect(view.sent()).toEqual([
      ["remote_conn_add_cmd", expect.objectContaining({ conn: expect.objectContaining({ port: 0 }) })],
    ]);
    expect(view.note()).toBe(translate("err.invalidPort"));
    expect(view.title()).toBe(translate("remote.add"));
    expect(view.field("name")!.value).toBe(" lab ");
  });

  test("a failed password step keeps the form, yet the saved list is handed on and a retry updates it", async () => {
    const backend = new FakeBackend();
    backend.override("remote_password_set_cmd", () => {
      throw { code: "io", message: "secret service unavailable" };
    });
    const view = renderDialog(backend);
    await view.press(translate("remote.add"));
    view.type({ ...FILLED, password: "pw" });
    await view.press(translate("remote.save"));
    expect(view.note()).toBe(translate("err.io"));
    expect(view.changes).toEqual([backend.state.remoteConns]);
    expect(view.title()).toBe(translate("remote.edit"));
    backend.override(
      "remote_password_set_cmd",
      (a) => void backend.passwords.set(String(a.connId), String(a.password)),
    );
    await view.press(translate("remote.save"));
    expect(
      view
        .sent()
        .map(([cmd]) => cmd)
        .slice(2),
    ).toEqual(["remote_conn_update_cmd", "remote_password_set_cmd"]);
    expect(backend.passwords.get("rc-1")).toBe("pw");
    expect(view.note()).toBe(translate("remote.saved"));
  });

  describe.each([
    ["is missing", "The name org.freedesktop.secrets was not provided by any .service files"],
    ["is locked", "the keyring is locked"],
    ["refuses the write", "Cannot create an item in a locked collection"],
  ])("a system keyring that %s", (_, reason) => {
    afterEach(() => setLanguage("en"));

    test.each([
      ["en", `The password could not be saved in the system keyring: ${reason}`],
      ["zh", `无法将密码保存到系统密钥环：${reason}`],
    ] as const)("is named in the save's note (%s), never as a wrong password", async (lang, text) => {
      setLanguage(lang);
      const backend = new FakeBackend();
      backend.keyringFault = reason;
      const view = renderDialog(backend);
      await view.press(translate("remote.add"));
      view.type({ ...FILLED, password: "pw" });
      await view.press(translate("remote.save"));
      expect(view.note()).toBe(text);
    });

    test.each([
      ["en", `The password could not be removed from the system keyring: ${reason}`],
      ["zh", `无法从系统密钥环删除密码：${reason}`],
    ] as const)("is named when clearing a saved password fails (%s)", async (lang, text) => {
      setLanguage(lang);
      const backend = new FakeBackend();
      backend.state = { ...backend.state, remoteConns: [saved()] };
      backend.passwords.set("rc-9", "pw");
      backend.keyringFault = reason;
      const view = renderDialog(backend);
      await view.press(translate("remote.edit"));
      view.tick("clearPassword", true);
      await view.press(translate("remote.save"));
      expect(view.note()).toBe(text);
      expect(backend.passwords.get("rc-9")).toBe("pw");
    });

    test.each([
      ["en", `No password is saved for this connection (system keyring: ${reason})`],
      ["zh", `此连接没有已保存的密码（系统密钥环：${reason}）`],
    ] as const)("is named when a listing finds no password (%s)", async (lang, text) => {
      setLanguage(lang);
      const backend = new FakeBackend();
      backend.keyringFault = reason;
      backend.remoteDirs.set("sftp://box/", []);
      const failed = await listDir("sftp://box/", false, "name", "asc").then(
        () => "listed",
        (e: unknown) => failureText(e),
      );
      expect(failed).toBe(text);
    });
  });

  test.each([
    ["en", "No password is saved for this connection"],
    ["zh", "此连接没有已保存的密码"],
  ] as const)(
    "a listing of a connection saved without its password says so (%s), never as a wrong password",
    async (lang, text) => {
      setLanguage(lang);
      const backend = new FakeBackend();
      backend.state = { ...backend.state, remoteConns: [saved()] };
      backend.passwordsRequired = true;
      backend.remoteDirs.set("sftp://box/", []);
      const list = () =>
        listDir("sftp://box/", false, "name", "asc").then(
          () => "listed",
          (e: unknown) => failureText(e),
        );
      expect(await list()).toBe(text);
      backend.passwords.set("rc-9", "pw");
      expect(await list()).toBe("listed");
      setLanguage("en");
    },
  );

  test("while the keyring is asked the form stays and says that it waits", async () => {
    const backend = new FakeBackend();
    backend.hold("remote_password_set_cmd");
    const view = renderDialog(backend);
    await view.press(translate("remote.add"));
    view.type({ ...FILLED, password: "pw" });
    await view.press(translate("remote.save"));
    await settle();
    expect(backend.held.map((h) => h.cmd)).toEqual(["remote_password_set_cmd"]);
    expect(view.title()).toBe(translate("remote.add"));
    expect(view.note()).toBe(translate("remote.keyringWait"));
    await act(async () => backend.held[0].release());
    await settle();
    expect(view.note()).toBe(translate("remote.saved"));
    expect(backend.passwords.get("rc-1")).toBe("pw");
  });

  test("a key a browse pinned after the window read its connections reaches the copy and every later save", async () => {
    const backend = new FakeBackend();
    backend.state = { ...backend.state, remoteConns: [saved({ id: "rc-8", name: "dav", kind: "webdav" }), saved()] };
    const windowCopy = backend.state.remoteConns;
    backend.remoteDirs.set("sftp://box/", []);
    await listDir("sftp://box/", false, "name", "asc");
    const view = renderDialog(backend, windowCopy);
    await settle();
    expect(view.changes).toEqual([[windowCopy[0], saved({ knownHostKey: "SHA256:fakefingerprint" })]]);
    await view.press(translate("remote.edit"));
    view.type({ port: "2200" });
    await view.press(translate("remote.save"));
    expect(view.sent()).toEqual([
      ["remote_conn_update_cmd", { id: "rc-9", conn: saved({ port: 2200, knownHostKey: "SHA256:fakefingerprint" }) }],
    ]);
  });
});

describe("testing", () => {
  test("the unsaved form is tested with port 22 for an empty port, the password, and trimmed texts", async () => {
    const backend = new FakeBackend();
    backend.hold("remote_conn_test_form_cmd");
    const view = renderDialog(backend);
    await view.press(translate("remote.add"));
    view.type({ ...FILLED, port: "" });
    await view.press(translate("remote.test"));
    const busy = [...view.dialog().querySelectorAll("button")].find(
      (b) => b.textContent === translate("remote.testing"),
    )!;
    expect(busy.disabled).toBe(true);
    act(() => backend.held[0].release());
    await settle();
    expect(view.sent()).toEqual([
      [
        "remote_conn_test_form_cmd",
        {
          kind: "sftp",
          host: "192.168.1.5",
          port: 22,
          username: "root",
          auth: "password",
          keyPath: "",
          password: null,
        },
      ],
    ]);
    expect(view.note()).toBe(
      `${translate("remote.testOk")} · ${translate("remote.fingerprint")}: SHA256:fakefingerprint`,
    );
    expect(backend.state.remoteConns).toEqual([]);
  });

  test.each([
    ["a failure shows the failure text", "connect", `${translate("remote.testFail")} — ${translate("err.connect")}`],
    ["an empty fingerprint shows only the success", "", translate("remote.testOk")],
  ])("%s", async (_, outcome, want) => {
    const backend = new FakeBackend();
    backend.override("remote_conn_test_form_cmd", () => {
      if (outcome !== "") throw { code: outcome, message: "connect: refused" };
      return "";
    });
    const view = renderDialog(backend);
    await view.press(translate("remote.add"));
    await view.press(translate("remote.test"));
    expect(view.note()).toBe(want);
  });

  test("a saved connection is tested by its name as typed; the key it pins survives a later save", async () => {
    const backend = new FakeBackend();
    backend.state = { ...backend.state, remoteConns: [saved()] };
    const view = renderDialog(backend);
    await view.press(translate("remote.edit"));
    view.type({ password: "pw" });
    await view.press(translate("remote.test"));
    expect(view.sent()).toEqual([["remote_conn_test_cmd", { name: "box", password: "pw" }]]);
    expect(view.note()).toContain("SHA256:fakefingerprint");
    view.type({ host: "10.0.0.3" });
    await view.press(translate("remote.save"));
    expect((view.sent()[1][1].conn as RemoteConn).knownHostKey).toBe("SHA256:fakefingerprint");
    expect(backend.state.remoteConns[0].knownHostKey).toBe("SHA256:fakefingerprint");
  });

  test("a renamed connection cannot be tested until saved", async () => {
    const backend = new FakeBackend();
    backend.state = { ...backend.state, remoteConns: [saved()] };
    const view = renderDialog(backend);
    await view.press(translate("remote.edit"));
    view.type({ name: "box " });
    await view.press(translate("remote.test"));
    expect(view.note()).toBe(`${translate("remote.testFail")} — ${translate("err.connNotFound")}`);
  });
});

describe("deleting and closing", () => {
  test("confirming removes the connection; a failure shows its text in the list", async () => {
    const backend = new FakeBackend();
    backend.state = { ...backend.state, remoteConns: [saved(), saved({ id: "rc-10", name: "<b>two</b>" })] };
    backend.passwords.set("rc-9", "pw");
    const view = renderDialog(backend);
    fireEvent.click(view.dialog().querySelectorAll(".rm-row .btn-danger")[1]);
    await settle();
    expect(view.note()).toBe(translate("remote.deleteConfirm", { name: "<b>two</b>" }));
    await view.press(translate("remote.cancel"));
    expect([view.note(), view.dialog().querySelectorAll(".rm-row").length]).toEqual([null, 2]);

    fireEvent.click(view.dialog().querySelector(".rm-row .btn-danger")!);
    await settle();
    await view.press(translate("remote.confirmDelete"));
    expect(view.sent()).toEqual([["remote_conn_remove_cmd", { id: "rc-9" }]]);
    expect([...view.dialog().querySelectorAll(".rm-row-name")].map((n) => n.textContent)).toEqual(["<b>two</b>"]);
    expect(backend.passwords.has("rc-9")).toBe(false);

    backend.override("remote_conn_remove_cmd", () => {
      throw { code: "io", message: "disk full" };
    });
    fireEvent.click(view.dialog().querySelector(".rm-row .btn-danger")!);
    await settle();
    await view.press(translate("remote.confirmDelete"));
    expect([view.title(), view.note()]).toEqual([translate("remote.title"), translate("err.io")]);
    expect(view.dialog().querySelectorAll(".rm-row")).toHaveLength(1);
  });

  test("the close button and Escape close it", async () => {
    const view = renderDialog(new FakeBackend());
    expect(view.dialog().textContent).toContain(translate("remote.empty"));
    await view.press(translate("preview.close"));
    pressEscape(view.dialog());
    expect(view.closes()).toBeGreaterThanOrEqual(2);
  });
});
