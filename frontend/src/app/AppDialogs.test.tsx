import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { AppState } from "../api/types";
import { NO_DIALOGS, type DialogState } from "../stores/dialogState";
import { installDialogShim, pressEscape } from "../components/dialogShim";
import { translate } from "../i18n/translate";
import { UpdateMonitor, type UpdateState } from "../stores/UpdateMonitor";
import { updateBackend } from "../api/update";
import { defaultState, FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/render";
import { formatTime } from "../utils/format";
import { AppDialogs } from "./AppDialogs";
import { PreviewDialog } from "../features/dialogs/PreviewDialog";
import { SideGroupDialog } from "../features/dialogs/SideGroupDialog";

beforeAll(installDialogShim);

function renderDialogs(backend: FakeBackend, start: Partial<DialogState> = {}) {
  const notes: string[] = [];
  let open: (patch: Partial<DialogState>) => void = () => {};
  let current: DialogState = NO_DIALOGS;
  const monitor = new UpdateMonitor(updateBackend());
  function Harness() {
    const [dialogs, setDialogs] = useState<DialogState>({ ...NO_DIALOGS, ...start });
    const [state, setState] = useState<AppState>(backend.state);
    open = (patch) => setDialogs((d) => ({ ...d, ...patch }));
    current = dialogs;
    useEffect(() => {
      monitor.start();
      return () => monitor.stop();
    }, []);
    return (
      <AppDialogs
        dialogs={dialogs}
        onDialogs={open}
        state={state}
        onState={setState}
        onNote={(t) => notes.push(t)}
        updates={monitor}
        onSyncApplied={() => {}}
        onTemplateCreated={() => {}}
        panePaths={[]}
        activePane={0}
      />
    );
  }
  const view = render(<Harness />);
  const openDialogs = () => [...view.container.querySelectorAll<HTMLDialogElement>("dialog[open]")];
  const title = () => openDialogs().map((d) => d.querySelector(".dlg-title")!.textContent);
  return {
    ...view,
    notes,
    monitor,
    openDialogs,
    title,
    dialogs: () => current,
    open: async (patch: Partial<DialogState>) => {
      act(() => open(patch));
      await settle();
    },
  };
}

describe("preview", () => {
  test.each([
    [
      "a text file shows its first 16 KB, then the more text",
      "x".repeat(20000),
      () => "x".repeat(16384) + translate("preview.more"),
    ],
    ["a short file shows all of it", "hello <b>", () => "hello <b>"],
  ])("%s", async (_, content, want) => {
    const backend = new FakeBackend().add("/d/a.txt");
    backend.contents.set("/d/a.txt", content);
    const { container, title } = renderDialogs(backend, { preview: { name: "a.txt", path: "/d/a.txt" } });
    await settle();
    expect(title()).toEqual([translate("preview.title", { name: "a.txt" })]);
    expect(container.querySelector(".preview-pre")!.textContent).toBe(want());
  });

  test("a binary file shows only the note; while loading the dialog shows an ellipsis", async () => {
    const backend = new FakeBackend().add("/d/bin");
    backend.contents.set("/d/bin", "ab\0cd");
    backend.hold("preview_cmd");
    const { container, openDialogs } = renderDialogs(backend, { preview: { name: "bin", path: "/d/bin" } });
    await settle();
    expect(openDialogs()).toHaveLength(1);
    expect(container.querySelector(".dlg-note")!.textContent).toBe("…");
    backend.held[0].release();
    await settle();
    expect(container.querySelector(".dlg-note")!.textContent).toBe(translate("preview.binary"));
    expect(container.querySelector(".preview-pre")).toBeNull();
    fireEvent.click(screen.getByText(translate("preview.close")));
    await settle();
    expect(openDialogs()).toEqual([]);
  });

  test("a failure closes the dialog and notes the error", async () => {
    const backend = new FakeBackend();
    const view = renderDialogs(backend, { preview: { name: "gone", path: "/gone" } });
    await settle();
    expect(view.openDialogs()).toEqual([]);
    expect(view.dialogs().preview).toBeNull();
    expect(view.notes).toEqual([translate("err.notFound")]);
  });

  test("a preview asked for while the last one closes still ends in its own failure note", async () => {
    const backend = new FakeBackend().add("/d/bin");
    backend.contents.set("/d/bin", "ab\0cd");
    const notes: string[] = [];
    const next = { name: "gone", path: "/d/gone" };
    let requested: DialogState["preview"] = null;
    function Harness() {
      const [request, setRequest] = useState<DialogState["preview"]>({ name: "bin", path: "/d/bin" });
      const asked = useRef(false);
      requested = request;
      // The next request lands in the render that takes the closed one's dialog down.
      useEffect(() => {
        if (request !== null || asked.current) return;
        asked.current = true;
        setRequest(next);
      }, [request]);
      return <PreviewDialog request={request} onClose={() => setRequest(null)} onNote={(t) => notes.push(t)} />;
    }
    const { container } = render(<Harness />);
    await settle();
    expect(container.querySelector(".dlg-note")!.textContent).toBe(translate("preview.binary"));
    fireEvent.click(screen.getByText(translate("preview.close")));
    await settle();
    expect(backend.calls("preview_cmd")).toEqual([{ path: "/d/bin" }, { path: "/d/gone" }]);
    expect(notes).toEqual([translate("err.notFound")]);
    expect(requested).toBeNull();
    expect(container.querySelectorAll("dialog[open]")).toHaveLength(0);
  });
});

describe("activity log", () => {
  test("asks for 50 records and lists them as received, newest first", async () => {
    const backend = new FakeBackend();
    backend.ledger = [
      { action: "rename", detail: "/d/a → /d/<b>", section: "fs", ts: 1_700_000_060_000 },
      { action: "add", detail: "1", section: "shelf", ts: 1_700_000_000_000 },
    ];
    const view = renderDialogs(backend);
    await view.open({ ledger: true });
    expect(backend.calls("state_log_cmd")).toEqual([{ max: 50 }]);
    expect(view.title()).toEqual([translate("ledger.title", { count: 2 })]);
    expect(view.openDialogs()[0].className).toBe("dlg dlg-wide");
    const rows = [...view.container.querySelectorAll(".ledger-table tbody tr")].map((tr) =>
      [...tr.children].map((td) => td.textContent),
    );
    expect(rows).toEqual([
      [formatTime(1_700_000_060_000), "fs", "rename", "/d/a → /d/<b>"],
      [formatTime(1_700_000_000_000), "shelf", "add", "1"],
    ]);
    expect(view.container.querySelector(".ledger-detail")!.getAttribute("title")).toBe("/d/a → /d/<b>");
    pressEscape(view.openDialogs()[0]);
    await settle();
    expect(view.dialogs().ledger).toBe(false);
  });

  test.each([
    ["an empty log", () => {}],
    [
      "a failed read",
      (b: FakeBackend) =>
        b.override("state_log_cmd", () => {
          throw "no log";
        }),
    ],
  ])("%s opens with the empty note and count 0", async (_, arrange) => {
    const backend = new FakeBackend();
    arrange(backend);
    const view = renderDialogs(backend);
    await view.open({ ledger: true });
    expect(view.title()).toEqual([translate("ledger.title", { count: 0 })]);
    expect(view.container.querySelector(".dlg-note")!.textContent).toBe(translate("ledger.empty"));
  });
});

describe("sidebar groups", () => {
  const field = () => screen.getByLabelText(translate("group.name")) as HTMLInputElement;

  test("a rename dialog draws the group's name in its first frame", () => {
    // What the field holds when the dialog is first put on screen, before any effect has run.
    const drawn: (string | undefined)[] = [];
    function FirstFrame() {
      useLayoutEffect(() => {
        drawn.push(document.querySelector<HTMLInputElement>("dialog .text-input")?.value);
      });
      return null;
    }
    const props = { onClose: () => {}, onState: () => {}, onNote: () => {} };
    const view = render(
      <>
        <SideGroupDialog request={null} {...props} />
        <FirstFrame />
      </>,
    );
    view.rerender(
      <>
        <SideGroupDialog request={{ mode: "rename", id: "sg-1", name: "Work" }} {...props} />
        <FirstFrame />
      </>,
    );
    expect(drawn).toEqual([undefined, "Work"]);
  });

  test("create saves on Enter, rename starts from the name, delete asks first; each adopts the answer", async () => {
    const backend = new FakeBackend();
    const view = renderDialogs(backend);
    await view.open({ sideGroup: { mode: "create", id: "", name: "" } });
    expect(view.title()).toEqual([translate("group.create")]);
    expect(document.activeElement).toBe(field());
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    fireEvent.change(field(), { target: { value: " Work " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    window.removeEventListener("keydown", outside);
    await settle();
    expect(outside).not.toHaveBeenCalled();
    expect(backend.calls("side_group_add_cmd")).toEqual([{ name: " Work " }]);
    expect(view.openDialogs()).toEqual([]);
    expect(backend.state.sideGroups.map((g) => g.name)).toEqual(["Work"]);

    await view.open({ sideGroup: { mode: "rename", id: "sg-1", name: "Work" } });
    expect(field().value).toBe("Work");
    fireEvent.change(field(), { target: { value: "Jobs" } });
    fireEvent.click(screen.getByText(translate("common.save")));
    await settle();
    expect(backend.calls("side_group_rename_cmd")).toEqual([{ id: "sg-1", name: "Jobs" }]);

    await view.open({ sideGroup: { mode: "delete", id: "sg-1", name: "Jobs" } });
    expect(view.title()).toEqual([translate("group.deleteConfirm", { name: "Jobs" })]);
    expect(view.container.querySelector(".dlg-note")!.textContent).toBe(translate("group.deleteNote"));
    fireEvent.click(screen.getByText(translate("common.delete")));
    await settle();
    expect(backend.state.sideGroups).toEqual([]);
    expect(view.openDialogs()).toEqual([]);
  });

  test("a name of blanks is refused: the dialog stays open with its text and the refusal is noted", async () => {
    const backend = new FakeBackend();
    const view = renderDialogs(backend);
    await view.open({ sideGroup: { mode: "create", id: "", name: "" } });
    fireEvent.change(field(), { target: { value: "   " } });
    fireEvent.click(screen.getByText(translate("common.save")));
    await settle();
    expect(view.notes).toEqual([`${translate("err.io")} (group name required (≤40 chars))`]);
    expect(view.openDialogs()).toHaveLength(1);
    expect(field().value).toBe("   ");
    fireEvent.click(screen.getByText(translate("batch.cancel")));
    await settle();
    expect(view.dialogs().sideGroup).toBeNull();
  });
});

test("clearing a shelf of 3 confirms the count, then empties it and notes it", async () => {
  const backend = new FakeBackend();
  backend.state = {
    ...defaultState(),
    shelf: ["/a", "/b", "/c"].map((path) => ({ path, name: path.slice(1), isDir: false, addedAt: 1 })),
  };
  const view = renderDialogs(backend);
  await view.open({ shelfClear: true });
  expect(view.title()).toEqual([translate("shelf.clearTitle")]);
  expect(view.container.querySelector(".dlg-note")!.textContent).toBe(translate("shelf.clearConfirm", { count: 3 }));
  fireEvent.click(screen.getByText(translate("shelf.confirmClear")));
  await settle();
  expect(view.dialogs().shelfClear).toBe(false);
  expect(backend.state.shelf).toEqual([]);
  expect(view.notes).toEqual([translate("shelf.clear")]);
});

describe("update", () => {
  const state = (
    phase: UpdateState["phase"],
    version: string | null,
    patch: Partial<UpdateState> = {},
  ): UpdateState => ({
    phase,
    version,
    currentVersion: "0.1.0",
    percent: null,
    error: null,
    notes: null,
    ...patch,
  });

  // The first settle lets the monitor's listening begin.
  async function offered(backend: FakeBackend, s: UpdateState) {
    await settle();
    act(() => backend.host.push("update-state", s));
    await settle();
  }

  test("Later puts off a version; the same offer stays put off and a newer one opens it again", async () => {
    const backend = new FakeBackend();
    const view = renderDialogs(backend);
    await offered(backend, state("available", "0.2.0", { notes: "<script>x</script> fixes" }));
    expect(view.title()).toEqual([translate("update.available", { version: "0.2.0" })]);
    expect(view.container.querySelector(".up-notes")!.textContent).toBe("<script>x</script> fixes");
    expect(view.container.querySelector("script")).toBeNull();

    // Escape does nothing to this dialog.
    pressEscape(view.openDialogs()[0]);
    await settle();
    expect(view.openDialogs()).toHaveLength(1);

    fireEvent.click(screen.getAllByText(translate("update.later"))[1]);
    await settle();
    expect(view.openDialogs()).toEqual([]);
    expect(view.dialogs()).toMatchObject({ updateDismissed: true, dismissedVersion: "0.2.0" });
    await offered(backend, state("available", "0.2.0"));
    expect(view.openDialogs()).toEqual([]);
    await offered(backend, state("available", "0.3.0"));
    expect(view.title()).toEqual([translate("update.available", { version: "0.3.0" })]);
  });

  test("a phase that is not shown closes the dialog and counts as put off", async () => {
    const backend = new FakeBackend();
    const view = renderDialogs(backend);
    await offered(backend, state("ready", "0.2.0"));
    expect(view.title()).toEqual([translate("update.ready")]);
    await offered(backend, state("error", null, { error: "bad signature" }));
    expect(view.openDialogs()).toEqual([]);
    expect(view.dialogs()).toMatchObject({ updateDismissed: true, dismissedVersion: "0.2.0" });
  });

  test.each([
    [37.6, "38", "37.6%"],
    [140, "140", "100%"],
    [-3, "-3", "0%"],
  ])("downloading at %s percent shows %s and fills %s", async (percent, shown, width) => {
    const backend = new FakeBackend();
    const view = renderDialogs(backend);
    await offered(backend, state("downloading", "0.2.0", { percent }));
    view.monitor.stop();
    expect(view.title()).toEqual([translate("update.downloading", { percent: shown })]);
    const bar = view.container.querySelector(".up-progress")!;
    expect([
      bar.getAttribute("role"),
      bar.getAttribute("aria-valuenow"),
      bar.getAttribute("aria-valuemin"),
      bar.getAttribute("aria-valuemax"),
    ]).toEqual(["progressbar", shown, "0", "100"]);
    expect((bar.querySelector(".up-progress-fill") as HTMLElement).style.width).toBe(width);
  });

  test("after a failed install the dialog keeps the reason and offers the download again, which asks the feed and downloads", async () => {
    const backend = new FakeBackend();
    // The back end's state stays "ready" after the failed install; a check offers the update again.
    let now = state("ready", "0.2.0");
    backend.override("update_state", () => now);
    backend.override("update_install", () => {
      throw "installer: signature mismatch";
    });
    backend.override("update_check_now", () => {
      now = state("available", "0.2.0");
      return { status: "available", version: "0.2.0", currentVersion: "0.1.0", error: null };
    });
    backend.override("update_download_start", () => {
      now = state("downloading", "0.2.0", { percent: 10 });
      return null;
    });
    const view = renderDialogs(backend);
    await offered(backend, state("ready", "0.2.0"));
    fireEvent.click(screen.getByText(translate("update.install")));
    await settle();
    const reason = translate("update.error", { error: "installer: signature mismatch" });
    expect(view.title()).toEqual([translate("update.available", { version: "0.2.0" })]);
    expect(view.openDialogs()[0].querySelector(".dlg-note")!.textContent).toBe(reason);
    expect(screen.queryByText(translate("update.install"))).toBeNull();
    expect(view.notes).toEqual(["installer: signature mismatch"]);

    fireEvent.click(screen.getByText(translate("update.startDownload")));
    await settle();
    const cmds = backend.host.calls
      .map((c) => c.cmd)
      .filter((c) => /^update_(install|check_now|download_start)$/.test(c));
    expect(cmds).toEqual(["update_install", "update_check_now", "update_download_start"]);
    expect(view.notes).toEqual(["installer: signature mismatch"]);
    view.monitor.stop();
    expect(view.title()).toEqual([translate("update.downloading", { percent: 10 })]);
    expect(view.openDialogs()[0].querySelector(".dlg-note")).toBeNull();
  });

  test("Update Now and Install start their commands; a refusal shows its text", async () => {
    const backend = new FakeBackend();
    const view = renderDialogs(backend);
    await offered(backend, state("available", "0.2.0"));
    fireEvent.click(screen.getByText(translate("update.startDownload")));
    await settle();
    await offered(backend, state("ready", "0.2.0"));
    fireEvent.click(screen.getByText(translate("update.install")));
    await settle();
    expect(
      backend.host.calls.filter((c) => c.cmd.startsWith("update_d") || c.cmd === "update_install").map((c) => c.cmd),
    ).toEqual(["update_download_start", "update_install"]);
    expect(view.notes).toEqual(["no update available", "no update downloaded"]);
  });
});

test("the window's state adopts every answered list, so the sidebar follows", async () => {
  const backend = new FakeBackend();
  let state: AppState = backend.state;
  const monitor = new UpdateMonitor(updateBackend());
  function Harness() {
    const [s, setS] = useState<AppState>(backend.state);
    state = s;
    return (
      <AppDialogs
        dialogs={{ ...NO_DIALOGS, remoteConnections: true }}
        onDialogs={() => {}}
        state={s}
        onState={setS}
        onNote={() => {}}
        updates={monitor}
        onSyncApplied={() => {}}
        panePaths={["/"]}
        activePane={0}
        onTemplateCreated={() => {}}
      />
    );
  }
  render(<Harness />);
  await settle();
  fireEvent.click(screen.getByText(translate("remote.add")));
  await settle();
  for (const [name, value] of Object.entries({ name: "lab", host: "h", username: "u" })) {
    fireEvent.change(document.querySelector(`[name="${name}"]`)!, { target: { value } });
  }
  fireEvent.click(screen.getByText(translate("remote.save")));
  await settle();
  expect(state.remoteConns.map((c) => c.name)).toEqual(["lab"]);
  expect(state.prefs).toBe(backend.state.prefs);
});
