import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { AppShell } from "./AppShell";
import { beginStartReads } from "./lifecycle";
import { defaultState, FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/render";
import { installDialogShim } from "../components/dialogShim";
import { setLanguage, LanguageStore } from "../stores/LanguageStore";
import { translate } from "../i18n/translate";
import type { AppState } from "../api/types";

// Rendering the whole window in jsdom is slow on a loaded machine; a late test must not run into the next.
vi.setConfig({ testTimeout: 30_000 });

beforeAll(installDialogShim);
afterEach(() => {
  setLanguage("en");
  document.documentElement.className = "";
  vi.restoreAllMocks();
});

function backendWith(patch: Partial<AppState> = {}) {
  const backend = new FakeBackend().add("/data/a.txt", "/data/b.txt", "/data/sub/", "/e/", "/x/", "/dest/");
  backend.state = { ...defaultState(), ...patch };
  return backend;
}

const workspace = (layout: string, ...panes: string[]) => ({
  workspace: { layout, panes: panes.map((path) => ({ path })) },
});

async function start(_backend: FakeBackend) {
  const view = render(<AppShell />);
  await settle();
  return view;
}

const feet = (c: HTMLElement) => [...c.querySelectorAll(".pane-foot-path")].map((f) => f.textContent);
const panes = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>("section.pane")];
const rowIn = (paneEl: HTMLElement, name: string) =>
  [...paneEl.querySelectorAll(".row .name-text")].find((n) => n.textContent === name)!.closest("tr")!;
const syncCalls = (b: FakeBackend) => b.host.calls.filter((c) => c.cmd === "watch_sync_cmd" || c.cmd === "ws_save_cmd");

async function chooseLayout(name: string) {
  fireEvent.click(screen.getByLabelText(translate("layout.pick")));
  fireEvent.click(screen.getByRole("menuitem", { name: new RegExp(name) }));
  await settle();
}

test("start-up opens the saved layout and folders, puts the preferences into effect and syncs once", async () => {
  const backend = backendWith({
    ...workspace("three", "", "/x"),
    prefs: { ...defaultState().prefs, theme: "light", lang: "zh" },
  });
  const { container } = await start(backend);
  expect(feet(container)).toEqual(["/x", "/x", "/x"]);
  expect(container.querySelector(".panes")!.className).toBe("panes layout-three");
  expect(document.documentElement.classList.contains("light")).toBe(true);
  expect(LanguageStore.lang).toBe("zh");
  expect(syncCalls(backend)).toEqual([
    { cmd: "watch_sync_cmd", args: { dirs: ["/x", "/x", "/x"] } },
    { cmd: "ws_save_cmd", args: { layout: "three", panes: ["/x", "/x", "/x"] } },
  ]);
  expect(backend.calls("quick_launch_detect_cmd").length).toBeGreaterThan(0);
});

test("start-up reads the state first and the drives only once the state is adopted", async () => {
  const backend = backendWith({ ...workspace("one", "/x"), prefs: { ...defaultState().prefs, theme: "light" } });
  backend.hold("state_get_cmd");
  const { container } = await start(backend);
  expect(backend.calls("list_drives_cmd")).toEqual([]);
  backend.hold("list_drives_cmd");
  await act(async () => backend.held[0].release());
  await settle();
  // The state is in effect before the drives are asked for.
  expect(document.documentElement.classList.contains("light")).toBe(true);
  expect(backend.calls("list_drives_cmd")).toHaveLength(1);
  await act(async () => backend.held[1].release());
  await settle();
  expect(feet(container)).toEqual(["/x"]);
});

describe("start-up's reads sent before the window is drawn", () => {
  const saved = () =>
    backendWith({ ...workspace("three", "/x"), prefs: { ...defaultState().prefs, theme: "light", lang: "zh" } });

  test("answered by then, the first drawing has the saved layout, folders and preferences, and nothing is read twice", async () => {
    const backend = saved();
    const reads = beginStartReads();
    const answered = await reads.done;
    const { container } = render(<AppShell start={{ reads, answered }} />);
    // The first drawing itself, before any later answer.
    expect(container.querySelector(".panes")!.className).toBe("panes layout-three");
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(LanguageStore.lang).toBe("zh");
    await settle();
    expect(feet(container)).toEqual(["/x", "/x", "/x"]);
    expect([backend.calls("state_get_cmd").length, backend.calls("list_drives_cmd").length]).toEqual([1, 1]);
    expect(syncCalls(backend).map((c) => c.cmd)).toEqual(["watch_sync_cmd", "ws_save_cmd"]);
  });

  test("late, the window draws the defaults and takes their answers when they come, reading nothing twice", async () => {
    const backend = saved();
    backend.hold("state_get_cmd");
    const reads = beginStartReads();
    const { container } = render(<AppShell start={{ reads, answered: null }} />);
    await settle();
    expect(container.querySelector(".panes")!.className).toBe("panes layout-two");
    expect(syncCalls(backend)).toEqual([]);
    await act(async () => backend.held[0].release());
    await settle();
    expect(container.querySelector(".panes")!.className).toBe("panes layout-three");
    expect(feet(container)).toEqual(["/x", "/x", "/x"]);
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect([backend.calls("state_get_cmd").length, backend.calls("list_drives_cmd").length]).toEqual([1, 1]);
  });
});

test("changes made while the start-up state is on its way outlive it; the rest of the state is taken", async () => {
  const backend = backendWith({ ...workspace("one", "/data"), prefs: { ...defaultState().prefs, theme: "light" } });
  backend.add("/data/.hidden");
  // The state is read before the changes and its answer comes after theirs.
  const read = structuredClone(backend.state);
  backend.override("state_get_cmd", () => read);
  backend.hold("state_get_cmd");
  const { container } = await start(backend);
  const hidden = screen.getByLabelText(translate("view.hidden"));
  fireEvent.click(hidden);
  await act(async () => backend.host.push("ctx-app-action", { action: "fav", path: "/data", paneId: 0 }));
  await settle();
  expect(backend.state.prefs.showHidden).toBe(true);
  expect(backend.state.favorites.map((f) => f.path)).toEqual(["/data"]);
  await act(async () => backend.held[0].release());
  await settle();
  expect(hidden.getAttribute("aria-pressed")).toBe("true");
  expect(panes(container)[0].textContent).toContain(".hidden");
  expect(container.querySelector('.side-item[title="/data"]')).not.toBeNull();
  expect(document.documentElement.classList.contains("light")).toBe(true);
  expect(feet(container)).toEqual(["/data"]);
});

test("a layout chosen and a folder opened while start-up runs stand; the other panes open the saved ones", async () => {
  const backend = backendWith(workspace("two", "/data", "/e"));
  backend.hold("state_get_cmd");
  const { container } = await start(backend);
  await chooseLayout(translate("layout.three"));
  fireEvent.click(panes(container)[1].querySelector<HTMLElement>(".crumb-edit")!);
  const field = panes(container)[1].querySelector<HTMLInputElement>(".path-input")!;
  fireEvent.change(field, { target: { value: "/x" } });
  fireEvent.keyDown(field, { key: "Enter" });
  await settle();
  await act(async () => backend.held[0].release());
  await settle();
  expect(container.querySelector(".panes")!.className).toBe("panes layout-three");
  expect(feet(container)).toEqual(["/data", "/x", "/e"]);
  expect(syncCalls(backend).at(-1)).toEqual({
    cmd: "ws_save_cmd",
    args: { layout: "three", panes: ["/data", "/x", "/e"] },
  });
});

test("a pane made active while start-up runs that the saved layout lacks gives way to its last pane", async () => {
  const backend = backendWith(workspace("one", "/data"));
  backend.hold("state_get_cmd");
  const { container } = await start(backend);
  fireEvent.click(panes(container)[1]);
  await act(async () => backend.held[0].release());
  await settle();
  expect(panes(container).map((p) => p.className)).toEqual(["pane active-pane"]);
});

test("a failed state read starts from the defaults and the drives", async () => {
  const backend = backendWith();
  backend.override("state_get_cmd", () => {
    throw "state unreadable";
  });
  const { container } = await start(backend);
  expect(feet(container)).toEqual(["/", "/"]);
  expect(screen.getByText(translate("layout.two"))).toBeDefined();
});

test("layouts: growing opens the active pane's folder, shrinking keeps the first panes, a repeated choice syncs again", async () => {
  const backend = backendWith(workspace("two", "/data", "/e"));
  const { container } = await start(backend);
  fireEvent.click(panes(container)[1]);
  await chooseLayout(translate("layout.grid"));
  expect(feet(container)).toEqual(["/data", "/e", "/e", "/e"]);
  await chooseLayout(translate("layout.one"));
  expect(feet(container)).toEqual(["/data"]);
  expect(panes(container)[0].className).toBe("pane active-pane");
  backend.host.calls.length = 0;
  await chooseLayout(translate("layout.one"));
  expect(syncCalls(backend).map((c) => c.cmd)).toEqual(["watch_sync_cmd", "ws_save_cmd"]);
  expect(container.querySelector(".layout-menu")).toBeNull();
});

test("panes on remote folders are saved but not watched", async () => {
  const backend = backendWith(workspace("one", "sftp://box/srv"));
  backend.override("remote_list_cmd", (a) => ({ path: a.uri, entries: [], truncated: false, total: 0, readMs: 0 }));
  await start(backend);
  expect(syncCalls(backend)).toEqual([{ cmd: "ws_save_cmd", args: { layout: "one", panes: ["sftp://box/srv"] } }]);
});

test("a pane's new folder is saved and watched; the same folder again sends nothing", async () => {
  const backend = backendWith(workspace("two", "/data", "/e"));
  const { container } = await start(backend);
  backend.host.calls.length = 0;
  fireEvent.doubleClick(rowIn(panes(container)[0], "sub"));
  await settle();
  expect(syncCalls(backend).map((c) => c.args)).toEqual([
    { dirs: ["/data/sub", "/e"] },
    { layout: "two", panes: ["/data/sub", "/e"] },
  ]);
  backend.host.calls.length = 0;
  fireEvent.click(panes(container)[0].querySelector<HTMLElement>('[aria-label="Refresh"]')!);
  await settle();
  expect(syncCalls(backend)).toEqual([]);
});

describe("application actions", () => {
  const act_ = async (backend: FakeBackend, action: string, path: string, paneId = 0) => {
    await act(async () => backend.host.push("ctx-app-action", { action, path, paneId }));
    await settle();
  };
  const note = (c: HTMLElement) => c.querySelector(".status-note")?.textContent ?? "";

  test("favourites, groups and launchers are changed through their commands and noted", async () => {
    const backend = backendWith({
      ...workspace("one", "/data"),
      sideGroups: [{ id: "sg-1", name: "Work", items: [] }],
    });
    backend.launchers = [
      {
        id: "builtin-code",
        name: "Code",
        program: "code",
        args: [],
        scope: "both",
        builtin: true,
        available: true,
        enabled: true,
      },
    ];
    const { container } = await start(backend);
    await act_(backend, "fav", "/data");
    expect(backend.state.favorites.map((f) => f.path)).toEqual(["/data"]);
    expect(note(container)).toBe(translate("fav.add"));
    await act_(backend, "groupAdd:sg-1", "/data/a.txt");
    expect(backend.state.sideGroups[0].items).toEqual([{ path: "/data/a.txt", name: "a.txt" }]);
    expect(note(container)).toBe(translate("group.added"));
    await act_(backend, "openWith:builtin-code", "/data/a.txt");
    expect(backend.calls("quick_launch_open_cmd")).toEqual([{ path: "/data/a.txt", entryId: "builtin-code" }]);
    await act_(backend, "openWith:nope", "/data/a.txt");
    expect(note(container)).toBe(translate("err.notFound"));
    await act_(backend, "unfav", "/data");
    expect(backend.state.favorites).toEqual([]);
    expect(note(container)).toBe(translate("fav.remove"));
  });

  test("reveal reports the real failure; refresh and paste reach the named pane; unknown actions are ignored", async () => {
    const backend = backendWith(workspace("two", "/data", "/e"));
    const { container } = await start(backend);
    backend.override("open_path_cmd", () => {
      throw { code: "permission", message: "access denied" };
    });
    await act_(backend, "reveal", "/data/a.txt");
    expect(backend.calls("open_path_cmd")).toEqual([{ path: "/data/a.txt", reveal: true }]);
    expect(note(container)).toBe(translate("err.permission"));
    backend.add("/e/late.txt");
    await act_(backend, "refresh", "/e", 1);
    expect(panes(container)[1].textContent).toContain("late.txt");
    await act_(backend, "paste", "/e", 1);
    expect(note(container)).toBe(translate("clip.clipboardEmpty"));
    const before = backend.host.calls.length;
    await act_(backend, "launchMissiles", "/e", 1);
    expect(backend.host.calls.length).toBe(before);
  });

  test("on a pane showing the card of a folder that could not be read, the background menu acts on nothing behind it and notes the card's reason", async () => {
    const backend = backendWith(workspace("two", "/data", "/dest"));
    const { container } = await start(backend);
    backend.override("list_dir_cmd", (a) => {
      if (a.path === "/data/sub") throw { code: "timeout", message: "directory read timed out: /data does not answer" };
      return backend.listing(String(a.path), false, "name", "asc");
    });
    fireEvent.doubleClick(rowIn(panes(container)[0], "sub"));
    await settle();
    const reason = translate("err.timeout");
    expect(panes(container)[0].querySelector(".error-card .error-text")!.textContent).toBe(reason);
    const before = backend.host.calls.length;
    for (const label of [translate("fav.folder.add"), translate("menu.newFromTemplate")]) {
      fireEvent.contextMenu(panes(container)[0].querySelector(".listwrap")!, { clientX: 20, clientY: 20 });
      fireEvent.click(within(container.querySelector<HTMLElement>(".ctxmenu")!).getByText(label));
      await settle();
      expect(note(container)).toBe(reason);
    }
    // The native menu's choice, by the event alone, is refused the same way.
    await act_(backend, "fav", "/data");
    expect(backend.state.favorites).toEqual([]);
    expect(container.querySelector(".tpl-grid, .tpl-empty")).toBeNull();
    expect(backend.host.calls.slice(before).map((c) => c.cmd)).not.toContain("fav_add_cmd");
    // The other pane's menu still acts on its own folder.
    await act_(backend, "fav", "/dest", 1);
    expect(backend.state.favorites.map((f) => f.path)).toEqual(["/dest"]);
  });

  test("copyPath puts the path on the system clipboard", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const backend = backendWith(workspace("one", "/data"));
    const { container } = await start(backend);
    await act_(backend, "copyPath", "/data/a.txt");
    expect(writeText).toHaveBeenCalledWith("/data/a.txt");
    expect(note(container)).toBe(translate("menu.copyPath"));
  });
});

test("a drop between panes transfers each path, notes the counts and refreshes both panes", async () => {
  const backend = backendWith({ ...workspace("two", "/data", "/dest") });
  backend.add("/dest/b.txt");
  const { container } = await start(backend);
  const data = JSON.stringify({ paths: ["/data/a.txt", "/data/b.txt", "/data/sub"], fromPath: "/data" });
  fireEvent.drop(panes(container)[1], { dataTransfer: { types: ["application/x-cv-paths"], getData: () => data } });
  await settle();
  // Both folders lie on the one mount point "/", so the drop moves.
  expect(backend.calls("fs_transfer").map((a) => a.args)).toEqual(
    ["/data/a.txt", "/data/b.txt", "/data/sub"].map((src) => ({
      action: "move",
      src,
      destDir: "/dest",
      overwrite: false,
    })),
  );
  expect(container.querySelector(".status-note")!.textContent).toBe(
    `${translate("clip.cutDone", { count: 2 })} · ${translate("err.io")} ×1`,
  );
  expect(panes(container)[1].textContent).toContain("sub");
  expect(panes(container)[0].textContent).not.toContain("a.txt");
});

test("a drop onto a disk mounted after start-up copies, and the sidebar keeps the drives of start-up", async () => {
  const backend = backendWith({ ...workspace("two", "/data", "/dest") });
  const { container } = await start(backend);
  backend.drives = [...backend.drives, { ...backend.drives[0], letter: "/dest", root: "/dest" }];
  backend.deviceOf = (path) => (path.startsWith("/dest") ? "8:17" : "254:0");
  const data = JSON.stringify({ paths: ["/data/a.txt"], fromPath: "/data" });
  fireEvent.drop(panes(container)[1], { dataTransfer: { types: ["application/x-cv-paths"], getData: () => data } });
  await settle();
  expect(backend.calls("fs_transfer").map((a) => a.args)).toEqual([
    { action: "copy", src: "/data/a.txt", destDir: "/dest", overwrite: false },
  ]);
  const drivesShown = [...container.querySelectorAll(".side-sec")].find((sec) =>
    sec.textContent!.includes(translate("side.drives")),
  )!;
  expect(drivesShown.querySelectorAll(".side-item").length).toBe(1);
});

describe("the dual-pane keys", () => {
  test("F5 copies the active pane's selection into the other pane", async () => {
    const backend = backendWith({
      ...workspace("two", "/data", "/dest"),
      prefs: { ...defaultState().prefs, keymap: "dualpane" },
    });
    const { container } = await start(backend);
    fireEvent.click(rowIn(panes(container)[0], "a.txt"));
    const event = new KeyboardEvent("keydown", { key: "F5", bubbles: true, cancelable: true });
    await act(async () => panes(container)[0].dispatchEvent(event));
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(backend.calls("fs_transfer")).toEqual([
      { args: { action: "copy", src: "/data/a.txt", destDir: "/dest", overwrite: false } },
    ]);
    expect(panes(container)[1].textContent).toContain("a.txt");
  });

  test("with a single pane F5 does nothing and keeps its default", async () => {
    const backend = backendWith({
      ...workspace("one", "/data"),
      prefs: { ...defaultState().prefs, keymap: "dualpane" },
    });
    const { container } = await start(backend);
    fireEvent.click(rowIn(panes(container)[0], "a.txt"));
    const lists = backend.calls("list_dir_cmd").length;
    const event = new KeyboardEvent("keydown", { key: "F5", bubbles: true, cancelable: true });
    await act(async () => panes(container)[0].dispatchEvent(event));
    await settle();
    expect(event.defaultPrevented).toBe(false);
    expect(backend.calls("fs_transfer")).toEqual([]);
    expect(backend.calls("list_dir_cmd").length).toBe(lists);
  });
});

describe("toolbar", () => {
  test("the view-mode button cycles the view of the folder on show", async () => {
    const backend = backendWith({
      ...workspace("one", "/data"),
      folderViews: { "/data": { viewMode: "icons", sortBy: null, sortDir: null, groupBy: null } },
    });
    const { container } = await start(backend);
    expect(container.querySelector(".icon-grid")).not.toBeNull();
    fireEvent.click(screen.getByLabelText(translate("view.icons")));
    await settle();
    expect(backend.calls("folder_view_set_cmd")).toEqual([
      { path: "/data", patch: { viewMode: "columns", sortBy: null, sortDir: null, groupBy: null } },
    ]);
    expect(container.querySelector(".columns-wrap")).not.toBeNull();
    expect(screen.getByLabelText(translate("view.columns"))).toBeDefined();
  });

  test("hidden items are switched globally, first on the page, then in the state", async () => {
    const backend = backendWith(workspace("one", "/data"));
    backend.add("/data/.hidden");
    const { container } = await start(backend);
    const button = screen.getByLabelText(translate("view.hidden"));
    fireEvent.click(button);
    expect(button.getAttribute("aria-pressed")).toBe("true");
    await settle();
    expect(backend.calls("state_prefs_cmd")).toEqual([
      {
        sortBy: null,
        sortDir: null,
        showHidden: true,
        theme: null,
        lang: null,
        viewMode: null,
        keymap: null,
        groupBy: null,
        columns: null,
      },
    ]);
    expect(panes(container)[0].textContent).toContain(".hidden");
  });
});

test("a language chosen in the settings relabels the bars that stay, at once", async () => {
  const backend = backendWith(workspace("one", "/data"));
  const { container } = await start(backend);
  fireEvent.click(screen.getByLabelText(translate("nav.settings")));
  fireEvent.click(screen.getByText("中文"));
  expect(container.querySelector(".statusbar")!.textContent).toContain("状态台账");
});

test("the settings page takes the keyboard; back from it, the keyboard is in the pane that had it, else in the active pane", async () => {
  const backend = backendWith(workspace("two", "/data", "/dest"));
  const { container } = await start(backend);
  const settingsAndBack = async () => {
    fireEvent.click(screen.getByLabelText(translate("nav.settings")));
    await settle();
    expect(document.activeElement).toBe(container.querySelector(".set-nav-item.active"));
    fireEvent.click(container.querySelector(".set-back")!);
    await settle();
  };
  // Nothing was focused yet: the active pane takes the keyboard.
  await settingsAndBack();
  expect(document.activeElement).toBe(panes(container)[0]);
  // The second pane had it, and a click on the sidebar since does not count.
  act(() => panes(container)[1].focus());
  fireEvent.pointerDown(container.querySelector(".sidebar")!);
  await settingsAndBack();
  expect(document.activeElement).toBe(panes(container)[1]);
  // A pane the layout has dropped since gives way to the active one.
  await chooseLayout(translate("layout.one"));
  await settingsAndBack();
  expect(document.activeElement).toBe(panes(container)[0]);
});

test("the window buttons drive the window, and the title bar follows its maximised state", async () => {
  const backend = backendWith(workspace("one", "/data"));
  await start(backend);
  fireEvent.click(screen.getByLabelText("Maximize"));
  await settle();
  await act(async () => backend.host.push("shell:resized", { width: 1, height: 1 }));
  await settle();
  expect(screen.getByLabelText("Restore")).toBeDefined();
  expect(document.documentElement.classList.contains("maximized")).toBe(true);
  fireEvent.click(screen.getByLabelText("Minimize"));
  fireEvent.click(screen.getByLabelText("Close"));
  await settle();
  expect(backend.host.windowOps.filter((op) => op !== "isMaximized")).toEqual(["toggleMaximize", "minimize", "close"]);
});

test("a visit to the settings page keeps each pane's history, selection, filter and search hits", async () => {
  const backend = backendWith(workspace("two", "/data", "/e"));
  backend.add("/data/sub/c.txt", "/data/sub/d.txt", "/e/deep/c2.txt");
  const { container } = await start(backend);
  const [first, second] = panes(container);
  fireEvent.doubleClick(rowIn(first, "sub"));
  await settle();
  fireEvent.click(rowIn(first, "d.txt"));
  fireEvent.change(first.querySelector(".filter-input")!, { target: { value: "txt" } });
  const search = second.querySelector(".filter-input")!;
  fireEvent.change(search, { target: { value: "c2" } });
  fireEvent.keyDown(search, { key: "Enter" });
  await settle();
  const look = () => {
    const [a, b] = panes(container);
    return {
      back: a.querySelector<HTMLButtonElement>(`[aria-label="${translate("nav.back")}"]`)!.disabled,
      selected: [...a.querySelectorAll(".row.sel .name-text")].map((n) => n.textContent),
      filter: a.querySelector<HTMLInputElement>(".filter-input")!.value,
      hits: [...b.querySelectorAll(".row .name-text")].map((n) => n.textContent),
      feet: feet(container),
    };
  };
  const before = look();
  expect(before).toEqual({
    back: false,
    selected: ["d.txt"],
    filter: "txt",
    hits: ["c2.txt"],
    feet: ["/data/sub", "/e"],
  });
  const listed = backend.calls("list_dir_cmd").length;
  fireEvent.click(screen.getByLabelText(translate("nav.settings")));
  await settle();
  expect(container.querySelector(".settings")).not.toBeNull();
  fireEvent.click(container.querySelector(".set-back")!);
  await settle();
  expect(container.querySelector(".settings")).toBeNull();
  expect(look()).toEqual(before);
  expect(backend.calls("list_dir_cmd").length).toBe(listed);
});

test("the dual-pane keys do not reach the panes behind the settings page", async () => {
  const backend = backendWith({
    ...workspace("two", "/data", "/dest"),
    prefs: { ...defaultState().prefs, keymap: "dualpane" },
  });
  const { container } = await start(backend);
  fireEvent.click(rowIn(panes(container)[0], "a.txt"));
  fireEvent.click(screen.getByLabelText(translate("nav.settings")));
  await settle();
  fireEvent.keyDown(window, { key: "F5" });
  await settle();
  expect(backend.calls("fs_transfer")).toEqual([]);
});

test("the in-app entry menu's Copy and Cut fill the clipboard that the background menu's Paste empties", async () => {
  const backend = backendWith(workspace("two", "/data", "/dest"));
  const { container } = await start(backend);
  const choose = async (el: Element, label: string) => {
    fireEvent.contextMenu(el, { clientX: 20, clientY: 20 });
    fireEvent.click(within(container.querySelector<HTMLElement>(".ctxmenu")!).getByText(label));
    await settle();
  };
  const pasteInto = (paneEl: HTMLElement) => choose(paneEl.querySelector(".listwrap")!, translate("clip.paste"));
  await choose(rowIn(panes(container)[0], "a.txt"), translate("sc.copy"));
  await pasteInto(panes(container)[1]);
  await choose(rowIn(panes(container)[0], "b.txt"), translate("sc.cut"));
  await pasteInto(panes(container)[1]);
  expect(backend.calls("fs_transfer").map((c) => c.args)).toEqual([
    { action: "copy", src: "/data/a.txt", destDir: "/dest", overwrite: false },
    { action: "move", src: "/data/b.txt", destDir: "/dest", overwrite: false },
  ]);
  expect([...panes(container)[1].querySelectorAll(".row .name-text")].map((n) => n.textContent)).toEqual([
    "a.txt",
    "b.txt",
  ]);
});

test("a failure's note replaces the copy's, and a failed paste's card names the item and what did not answer", async () => {
  const backend = backendWith(workspace("two", "/data", "/dest"));
  const { container } = await start(backend);
  const note = () => container.querySelector(".status-note")!.textContent;
  const choose = async (el: Element, label: string) => {
    fireEvent.contextMenu(el, { clientX: 20, clientY: 20 });
    fireEvent.click(within(container.querySelector<HTMLElement>(".ctxmenu")!).getByText(label));
    await settle();
  };
  backend.override("fs_transfer", () => {
    throw { code: "timeout", message: "directory read timed out: /data does not answer" };
  });
  await choose(rowIn(panes(container)[0], "a.txt"), translate("sc.copy"));
  expect(note()).toBe(translate("clip.copyDone", { count: 1 }));
  await choose(panes(container)[1].querySelector(".listwrap")!, translate("clip.paste"));
  const card = panes(container)[1].querySelector(".error-card")!;
  expect([".error-text", ".error-detail", ".error-path"].map((c) => card.querySelector(c)?.textContent)).toEqual([
    translate("err.timeout"),
    "/data does not answer",
    "/data/a.txt",
  ]);
  expect(note()).toBe(translate("clip.pasteDone", { done: 0, fail: 1 }));

  // A folder that cannot be read, after a success: its reason is the note.
  await choose(rowIn(panes(container)[0], "b.txt"), translate("sc.copy"));
  backend.override("list_dir_cmd", (a) => {
    if (a.path === "/data/sub") throw { code: "permission", message: "access denied" };
    return backend.listing(String(a.path), false, "name", "asc");
  });
  fireEvent.doubleClick(rowIn(panes(container)[0], "sub"));
  await settle();
  expect(note()).toBe(translate("err.permission"));
});

describe("a region that fails to draw", () => {
  test("a listing without its entries shows that pane's card; the other pane and the sidebar stay, and Refresh draws it again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const backend = backendWith(workspace("two", "/data", "/e")).add("/e/deep/");
    let broken = true;
    backend.override("list_dir_cmd", (a) => {
      const listing = backend.listing(String(a.path), false, "name", "asc");
      return broken && a.path === "/data" ? { ...listing, entries: undefined } : listing;
    });
    const { container } = await start(backend);
    const card = container.querySelector<HTMLElement>('.region-error[data-region="pane 0"]')!;
    expect(card.querySelector(".error-title")!.textContent).toBe(translate("err.title"));
    expect(panes(container)).toHaveLength(1);
    expect(container.querySelector(".sidebar")).not.toBeNull();
    fireEvent.doubleClick(rowIn(panes(container)[0], "deep"));
    await settle();
    expect(feet(container)).toEqual(["/e/deep"]);

    broken = false;
    fireEvent.click(within(card).getByText(translate("nav.refresh")));
    await settle();
    expect(container.querySelector(".region-error")).toBeNull();
    expect(feet(container)).toEqual(["/data", "/e/deep"]);
  });

  test("a state of the wrong shape fails the sidebar alone, whose Refresh asks the back end again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const backend = backendWith({ ...workspace("one", "/data"), favorites: 7 as unknown as AppState["favorites"] });
    const { container } = await start(backend);
    expect(container.querySelector('.region-error[data-region="sidebar"] .error-card')).not.toBeNull();
    expect(feet(container)).toEqual(["/data"]);
    expect(container.querySelector(".statusbar")).not.toBeNull();

    // The entry menu still opens; the card's Refresh reads the state again.
    fireEvent.contextMenu(rowIn(panes(container)[0], "a.txt"), { clientX: 20, clientY: 20 });
    expect(within(container.querySelector<HTMLElement>(".ctxmenu")!).getByText(translate("sc.copy"))).toBeTruthy();
    backend.state = { ...backend.state, favorites: [] };
    const card = container.querySelector<HTMLElement>('.region-error[data-region="sidebar"]')!;
    fireEvent.click(within(card).getByText(translate("nav.refresh")));
    await settle();
    expect(container.querySelector(".region-error")).toBeNull();
    expect(backend.calls("state_get_cmd")).toHaveLength(2);
  });
});
