import { act, fireEvent, screen, within } from "@testing-library/react";
import { FakeBackend } from "../../test/fakeBackend";
import { renderPane, settle, type PaneHarness } from "../../test/render";
import { ClipboardStore } from "../../stores/ClipboardStore";
import { DEFAULT_PREFS } from "../../stores/defaultPrefs";
import { translate } from "../../i18n/translate";

// Rendering whole panes in jsdom is slow on a loaded machine; a late test must not run into the next.
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  ClipboardStore.clear();
  vi.restoreAllMocks();
});

const rowNames = (h: PaneHarness) => [...h.container.querySelectorAll(".row .name-text")].map((n) => n.textContent);
const selectedNames = (h: PaneHarness) =>
  [...h.container.querySelectorAll(".row.sel .name-text")].map((n) => n.textContent);
const row = (h: PaneHarness, name: string) => {
  const cell = [...h.container.querySelectorAll(".row .name-text")].find((n) => n.textContent === name);
  if (!cell) throw new Error(`no row ${name}`);
  return cell.closest("tr")!;
};
const pane = (h: PaneHarness) => h.container.querySelector<HTMLElement>("section.pane")!;
const key = (h: PaneHarness, k: string, mods: Partial<KeyboardEventInit> = {}) =>
  fireEvent.keyDown(pane(h), { key: k, ...mods });
const foot = (h: PaneHarness) => h.container.querySelector(".pane-foot-path")!.textContent;

async function opened(backend: FakeBackend, path: string, props = {}) {
  const h = renderPane(backend, { initialPath: path, ...props });
  await settle();
  return h;
}

function tree() {
  return new FakeBackend().add(
    "/home/u/docs/",
    "/home/u/a.txt",
    "/home/u/b.txt",
    "/home/u/c.md",
    "/home/u/docs/inner.txt",
    "/srv/",
  );
}

describe("loading", () => {
  test("only the latest of two navigations is shown, whichever answer comes last, and a stale failure is dropped", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    backend.hold("list_dir_cmd");
    await act(async () => {
      h.api().navigate("/nowhere");
      h.api().navigate("/home/u/docs");
    });
    expect(h.container.querySelector(".loading")).not.toBeNull();
    const [first, second] = backend.held;
    await act(async () => second.release());
    await settle();
    await act(async () => first.release());
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
    expect(rowNames(h)).toEqual(["inner.txt"]);
    expect(h.container.querySelector(".error-card")).toBeNull();
    expect(h.container.querySelector(".loading")).toBeNull();
  });

  test("a failed navigation keeps folder, listing and history, and shows the card for the requested path", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    act(() => h.api().navigate("/home/u/docs"));
    await settle();
    act(() => h.api().navigate("/gone"));
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
    expect(rowNames(h)).toEqual(["inner.txt"]);
    const card = h.container.querySelector(".error-card")!;
    expect(card.querySelector(".error-text")!.textContent).toBe(translate("err.notFound"));
    expect(card.querySelector(".error-path")!.textContent).toBe("/gone");
    fireEvent.click(within(card as HTMLElement).getByText("Dismiss"));
    expect(h.container.querySelector(".error-card")).toBeNull();
    fireEvent.click(screen.getByLabelText("Back"));
    await settle();
    expect(foot(h)).toBe("/home/u");
  });

  test("back and forward move between folders; a failed step has moved the stacks already", async () => {
    const backend = tree();
    const h = await opened(backend, "/home");
    for (const p of ["/home/u", "/home/u/docs"]) {
      act(() => h.api().navigate(p));
      await settle();
    }
    const back = screen.getByLabelText("Back");
    const forward = screen.getByLabelText("Forward") as HTMLButtonElement;
    expect(forward.disabled).toBe(true);
    backend.files.delete("/home/u");
    fireEvent.click(back);
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
    expect(h.container.querySelector(".error-path")!.textContent).toBe("/home/u");
    fireEvent.click(back);
    await settle();
    expect(foot(h)).toBe("/home");
    fireEvent.click(forward);
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
    expect((back as HTMLButtonElement).disabled).toBe(false);
  });

  test("a background reload during a navigation restarts the navigation instead of cancelling it", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    backend.hold("list_dir_cmd");
    await act(async () => {
      h.api().navigate("/home/u/docs");
      backend.host.push("fs-changed", { path: "/home/u" });
    });
    expect(backend.held.map((c) => c.args.path)).toEqual(["/home/u/docs", "/home/u/docs"]);
    for (const c of backend.held) await act(async () => c.release());
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
    await act(async () => fireEvent.click(screen.getByLabelText("Back")));
    expect(backend.held.at(-1)!.args.path).toBe("/home/u");
  });

  test("F5 while a navigation is under way repeats the navigation, and the pane ends at the folder being opened", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    backend.hold("list_dir_cmd");
    await act(async () => {
      fireEvent.doubleClick(row(h, "docs"));
      key(h, "F5");
    });
    expect(backend.held.map((c) => c.args.path)).toEqual(["/home/u/docs", "/home/u/docs"]);
    for (const c of backend.held) await act(async () => c.release());
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
    expect(rowNames(h)).toEqual(["inner.txt"]);
    await act(async () => fireEvent.click(screen.getByLabelText("Back")));
    expect(backend.held.at(-1)!.args.path).toBe("/home/u");
  });

  test("quiet reloads keep the scroll position; navigating starts at the top", async () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    const backend = new FakeBackend().add("/big/sub/");
    for (let i = 0; i < 1000; i++) backend.add(`/big/f${String(i).padStart(5, "0")}.txt`);
    const h = await opened(backend, "/big");
    const list = h.container.querySelector<HTMLElement>(".listwrap")!;
    list.scrollTop = 3000;
    fireEvent.scroll(list);
    backend.add("/big/new.txt");
    await act(async () => backend.host.push("fs-changed", { path: "/big" }));
    await settle();
    expect(backend.calls("list_dir_cmd")).toHaveLength(2);
    expect(list.scrollTop).toBe(3000);
    expect(rowNames(h)[0]).toBe("f00091.txt");
    act(() => h.api().navigate("/big/sub"));
    await settle();
    expect(list.scrollTop).toBe(0);
  });

  test.each<[string, (h: PaneHarness) => void]>([
    ["a sort header", () => fireEvent.click(screen.getByRole("button", { name: "Size" }))],
    ["hidden items shown", (h) => h.update({ prefs: { ...DEFAULT_PREFS, showHidden: true } })],
  ])("%s lists the folder again from the top", async (_, change) => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    const backend = new FakeBackend();
    for (let i = 0; i < 1000; i++) backend.add(`/big/f${String(i).padStart(5, "0")}.txt`);
    const h = await opened(backend, "/big");
    const list = h.container.querySelector<HTMLElement>(".listwrap")!;
    list.scrollTop = 27000;
    fireEvent.scroll(list);
    change(h);
    await settle();
    expect(backend.calls("list_dir_cmd")).toHaveLength(2);
    expect(h.container.querySelector(".loading")).toBeNull();
    expect(list.scrollTop).toBe(0);
    expect(rowNames(h)[0]).toBe("f00000.txt");
  });

  test("a folder change reloads quietly, keeping the selection of what is left; other folders' changes do nothing", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    fireEvent.click(row(h, "a.txt"));
    fireEvent.click(row(h, "b.txt"), { ctrlKey: true });
    const before = backend.calls("list_dir_cmd").length;
    backend.add("/home/u/new.txt");
    backend.files.delete("/home/u/b.txt");
    act(() => backend.host.push("fs-changed", { path: "/home/u/docs" }));
    act(() => backend.host.push("fs-changed", { path: "/HOME/U" }));
    await settle();
    expect(backend.calls("list_dir_cmd").length).toBe(before);
    act(() => backend.host.push("fs-changed", { path: "/home/u/" }));
    expect(h.container.querySelector(".loading")).toBeNull();
    await settle();
    expect(rowNames(h)).toContain("new.txt");
    expect(selectedNames(h)).toEqual(["a.txt"]);
  });

  test("going up opens the parent, and nothing happens at the root", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u/docs");
    key(h, "Backspace");
    await settle();
    expect(foot(h)).toBe("/home/u");
    act(() => h.api().navigate("/"));
    await settle();
    const lists = backend.calls("list_dir_cmd").length;
    fireEvent.click(screen.getByLabelText("Up"));
    await settle();
    expect(backend.calls("list_dir_cmd").length).toBe(lists);
  });

  test("a file that cannot be opened shows the open failure", async () => {
    const backend = tree();
    backend.unopenable.add("/home/u/c.md");
    const h = await opened(backend, "/home/u");
    fireEvent.doubleClick(row(h, "a.txt"));
    fireEvent.doubleClick(row(h, "c.md"));
    await settle();
    expect(backend.opened).toEqual([{ path: "/home/u/a.txt", reveal: false }]);
    expect(h.container.querySelector(".error-text")!.textContent).toBe(translate("err.open"));
    fireEvent.doubleClick(row(h, "docs"));
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
  });
});

describe("selection and keys", () => {
  test("click, ctrl-click and shift-click select as in a file manager; shift without an anchor is a plain click", async () => {
    const h = await opened(tree(), "/home/u");
    expect(rowNames(h)).toEqual(["docs", "a.txt", "b.txt", "c.md"]);
    fireEvent.click(row(h, "b.txt"), { shiftKey: true });
    expect(selectedNames(h)).toEqual(["b.txt"]);
    fireEvent.click(row(h, "c.md"), { shiftKey: true });
    expect(selectedNames(h)).toEqual(["b.txt", "c.md"]);
    fireEvent.click(row(h, "docs"), { ctrlKey: true });
    fireEvent.click(row(h, "c.md"), { metaKey: true });
    expect(selectedNames(h)).toEqual(["docs", "b.txt"]);
    expect(h.api().getSelectedPaths()).toEqual(["/home/u/b.txt", "/home/u/docs"]);
    fireEvent.click(row(h, "a.txt"), { shiftKey: true });
    expect(selectedNames(h)).toEqual(["a.txt", "b.txt", "c.md"]);
    key(h, "a", { ctrlKey: true });
    expect(selectedNames(h)).toHaveLength(4);
    fireEvent.click(row(h, "b.txt"), { shiftKey: true });
    expect(selectedNames(h)).toEqual(["b.txt"]);
    expect(h.stats.at(-1)).toMatchObject({
      path: "/home/u",
      shown: 4,
      total: 4,
      selectedCount: 1,
      selectedName: "b.txt",
    });
  });

  test("select all takes only what the filter shows", async () => {
    const h = await opened(tree(), "/home/u");
    fireEvent.change(h.container.querySelector(".filter-input")!, { target: { value: " TXT " } });
    key(h, "a", { ctrlKey: true });
    expect(selectedNames(h)).toEqual(["a.txt", "b.txt"]);
    fireEvent.change(h.container.querySelector(".filter-input")!, { target: { value: "zzz" } });
    expect(h.container.querySelector(".listwrap .empty")!.textContent).toBe("No items match “zzz”");
  });

  test("typed letters select the next entry that begins with them", async () => {
    const h = await opened(tree(), "/home/u");
    key(h, "b");
    expect(selectedNames(h)).toEqual(["b.txt"]);
    key(h, "x");
    expect(selectedNames(h)).toEqual(["b.txt"]);
  });

  test("pane keys are left alone in text fields, under a modal dialog and, for F5 and F6, in the dual-pane scheme", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    const lists = () => backend.calls("list_dir_cmd").length;
    const before = lists();
    fireEvent.keyDown(h.container.querySelector(".filter-input")!, { key: "Backspace" });
    const dialog = document.body.appendChild(document.createElement("dialog"));
    dialog.setAttribute("open", "");
    key(h, "F5");
    dialog.remove();
    h.update({ prefs: { ...DEFAULT_PREFS, keymap: "dualpane" } });
    expect(key(h, "F5")).toBe(true);
    await settle();
    expect(lists()).toBe(before);
    expect(foot(h)).toBe("/home/u");
    expect(key(h, "F5", { ctrlKey: true })).toBe(true);
    h.update({ shortcuts: { refresh: "Ctrl+R" }, prefs: DEFAULT_PREFS });
    expect(key(h, "r", { ctrlKey: true })).toBe(false);
    await settle();
    expect(lists()).toBe(before + 1);
  });

  test("copy and cut fill the in-app clipboard from the selection; paste transfers into the folder", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    key(h, "c", { ctrlKey: true });
    expect(h.notes).toEqual([]);
    fireEvent.click(row(h, "a.txt"));
    fireEvent.click(row(h, "b.txt"), { ctrlKey: true });
    key(h, "x", { ctrlKey: true });
    expect(h.notes.at(-1)).toBe("Cut 2 item(s)");
    backend.add("/srv/b.txt");
    act(() => h.api().navigate("/srv"));
    await settle();
    key(h, "v", { ctrlKey: true });
    await settle();
    expect(backend.files.has("/srv/a.txt") && !backend.files.has("/home/u/a.txt")).toBe(true);
    expect(h.container.querySelector(".error-text")!.textContent).toBe(translate("err.destExists"));
    expect(ClipboardStore.get().items).toHaveLength(2);
    expect(rowNames(h)).toEqual(["a.txt", "b.txt"]);
  });
});

describe("inline rename", () => {
  test("F2 renames the one selected entry; Enter commits once, then the pane reloads quietly", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    fireEvent.click(row(h, "a.txt"));
    key(h, "F2");
    const field = h.container.querySelector<HTMLInputElement>(".rename-input")!;
    expect(field.value).toBe("a.txt");
    expect(document.activeElement).toBe(field);
    // The name is selected without its extension.
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 1]);
    fireEvent.change(field, { target: { value: "  z.txt " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    await settle();
    expect(backend.calls("rename_cmd")).toEqual([{ parentDir: "/home/u", oldName: "a.txt", newName: "z.txt" }]);
    expect(h.notes.at(-1)).toBe("Rename — a.txt → z.txt");
    expect(rowNames(h)).toEqual(["docs", "b.txt", "c.md", "z.txt"]);
    expect(selectedNames(h)).toEqual(["z.txt"]);
    expect(h.container.querySelector(".loading")).toBeNull();
  });

  test.each([
    ["archive.tar.gz", [0, 11]],
    [".profile", [0, 8]],
    ["Makefile", [0, 8]],
    ["docs.d/", [0, 6]],
  ])("the rename field of %s selects %j", async (name, range) => {
    const h = await opened(new FakeBackend().add(`/w/${name}`), "/w", {
      prefs: { ...DEFAULT_PREFS, showHidden: true },
    });
    fireEvent.click(row(h, name.replace(/\/$/, "")));
    key(h, "F2");
    const field = h.container.querySelector<HTMLInputElement>(".rename-input")!;
    expect([field.selectionStart, field.selectionEnd]).toEqual(range);
  });

  test.each([["a.txt"], ["   "]])("renaming to %j sends nothing", async (text) => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    fireEvent.click(row(h, "a.txt"));
    key(h, "F2");
    const field = h.container.querySelector<HTMLInputElement>(".rename-input")!;
    fireEvent.change(field, { target: { value: text } });
    fireEvent.blur(field);
    await settle();
    expect(backend.calls("rename_cmd")).toEqual([]);
    expect(h.container.querySelector(".rename-input")).toBeNull();
  });

  test.each(["details", "icons", "columns"])(
    "F2 on one of two names shown alike opens one field, and the back end's refusal shows on the card (%s)",
    async (viewMode) => {
      vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
      const backend = new FakeBackend().add("/w/twin\uFFFD", "/w/solo.txt");
      const twin = backend.entry("/w/twin\uFFFD");
      backend.override("list_dir_cmd", () => ({
        path: "/w",
        entries: [twin, { ...twin }, backend.entry("/w/solo.txt")],
        truncated: false,
        total: 3,
        readMs: 1,
      }));
      const refusal = 'ambiguous name: more than one entry is shown as "twin\uFFFD"';
      backend.override("rename_cmd", () => {
        throw { code: "io", message: refusal };
      });
      const h = await opened(backend, "/w", { prefs: { ...DEFAULT_PREFS, viewMode } });
      const items = () => [...h.container.querySelectorAll<HTMLElement>(".row, .tile, .col-item")];
      expect(items()).toHaveLength(3);
      fireEvent.click(items()[1]);
      key(h, "F2");
      const fields = h.container.querySelectorAll<HTMLInputElement>(".rename-input");
      expect(fields).toHaveLength(1);
      expect(document.activeElement).toBe(fields[0]);
      fireEvent.change(fields[0], { target: { value: "twin.txt" } });
      fireEvent.keyDown(fields[0], { key: "Enter" });
      await settle();
      expect(backend.calls("rename_cmd")).toEqual([{ parentDir: "/w", oldName: "twin\uFFFD", newName: "twin.txt" }]);
      expect(h.container.querySelector(".error-text")!.textContent).toBe(translate("err.io"));
      expect(h.container.querySelector(".error-detail")!.textContent).toBe(refusal);
      expect(h.container.querySelector(".error-path")!.textContent).toBe("/w/twin\uFFFD");
      expect(items()).toHaveLength(3);
    },
  );

  test("Escape ends the rename without renaming; a refused name shows the card for the entry", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    fireEvent.click(row(h, "a.txt"));
    key(h, "F2");
    fireEvent.keyDown(h.container.querySelector(".rename-input")!, { key: "Escape" });
    expect(h.container.querySelector(".rename-input")).toBeNull();
    key(h, "F2");
    const field = h.container.querySelector<HTMLInputElement>(".rename-input")!;
    fireEvent.change(field, { target: { value: "b.txt" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(h.container.querySelector(".error-text")!.textContent).toBe(translate("err.destExists"));
    expect(h.container.querySelector(".error-path")!.textContent).toBe("/home/u/a.txt");
  });
});

describe("keyboard focus", () => {
  // Each step ends where its field, crumb, menu or dialog went away; the keys go on to the pane.
  test("stays in the pane after a rename, a crumb, the path field, the menu and the pane's dialogs", async () => {
    const backend = tree().add("/home/u/docs/more.txt", "/home/u/docs/most.txt");
    const h = await opened(backend, "/home/u", { nativeShell: false });
    const inPane = () => expect(document.activeElement).toBe(pane(h));
    pane(h).focus();
    fireEvent.click(row(h, "a.txt"));
    key(h, "F2");
    const field = h.container.querySelector<HTMLInputElement>(".rename-input")!;
    fireEvent.change(field, { target: { value: "z.txt" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    inPane();
    key(h, "F2");
    fireEvent.keyDown(h.container.querySelector(".rename-input")!, { key: "Escape" });
    inPane();

    // A crumb that goes away with the folder it named.
    act(() => h.api().navigate("/home/u/docs"));
    await settle();
    const crumbs = [...h.container.querySelectorAll<HTMLButtonElement>(".crumb")];
    crumbs.at(-1)!.focus();
    fireEvent.keyDown(crumbs.at(-1)!, { key: "Backspace" });
    await settle();
    expect(foot(h)).toBe("/home/u");
    inPane();

    fireEvent.click(screen.getByLabelText("Type a path and press Enter"));
    const path = h.container.querySelector<HTMLInputElement>(".path-input")!;
    fireEvent.change(path, { target: { value: "/home/u/docs" } });
    fireEvent.keyDown(path, { key: "Enter" });
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
    inPane();

    // The menu by key, and the delete dialog it opens, both cancelled and confirmed.
    fireEvent.click(row(h, "inner.txt"));
    for (const answer of [".btn:not(.btn-danger)", ".btn-danger"]) {
      key(h, "F10", { shiftKey: true });
      fireEvent.click(within(h.container.querySelector(".ctxmenu")!).getByText("Delete"));
      fireEvent.click(h.container.querySelector(`dialog.dlg ${answer}`)!);
      await settle();
      inPane();
    }
    expect(backend.trashed).toEqual(["/home/u/docs/inner.txt"]);

    key(h, "a", { ctrlKey: true });
    key(h, "F2");
    await settle();
    fireEvent.click(within(h.container.querySelector("dialog.dlg-wide")!).getAllByText("Cancel")[0]);
    await settle();
    expect(h.container.querySelector("dialog.dlg-wide")).toBeNull();
    inPane();
  });
});

describe("search", () => {
  test("Enter searches below the folder; the hits replace the view until the filter changes", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    const filter = h.container.querySelector<HTMLInputElement>(".filter-input")!;
    fireEvent.change(filter, { target: { value: "  " } });
    fireEvent.keyDown(filter, { key: "Enter" });
    fireEvent.change(filter, { target: { value: "inner" } });
    fireEvent.keyDown(filter, { key: "Enter" });
    await settle();
    expect(backend.calls("search_cmd")).toEqual([{ path: "/home/u", query: "inner", showHidden: false }]);
    expect(rowNames(h)).toEqual(["inner.txt"]);
    expect(h.container.querySelector(".trunc-note")!.textContent).toBe("Search “inner”: 1 match(es)");
    expect(h.container.querySelector(".listwrap .empty")).toBeNull();
    key(h, "i");
    expect(selectedNames(h)).toEqual([]);
    fireEvent.doubleClick(row(h, "inner.txt"));
    await settle();
    expect(backend.opened.map((o) => o.path)).toEqual(["/home/u/docs/inner.txt"]);
    fireEvent.keyDown(filter, { key: "Escape" });
    expect(filter.value).toBe("inner");
    expect(rowNames(h)).toEqual([]);
  });

  test("hits are coloured as entries that are not hidden, also those in the pane's own folder", async () => {
    const backend = new FakeBackend().add("/h/.cfg", "/h/sub/.cfg2", "/h/x.cfg");
    const h = await opened(backend, "/h", {
      prefs: { ...DEFAULT_PREFS, showHidden: true },
      colorRules: [
        { kind: "hidden", value: "", color: "red" },
        { kind: "ext", value: "cfg", color: "teal" },
      ],
    });
    const color = (name: string) => row(h, name).querySelector<HTMLElement>(".name-text")!.style.color;
    expect(color(".cfg")).toBe("var(--c-red)");
    const filter = h.container.querySelector<HTMLInputElement>(".filter-input")!;
    fireEvent.change(filter, { target: { value: "cfg" } });
    fireEvent.keyDown(filter, { key: "Enter" });
    await settle();
    expect(rowNames(h)).toEqual([".cfg", ".cfg2", "x.cfg"]);
    expect([color(".cfg"), color(".cfg2"), color("x.cfg")]).toEqual(["", "", "var(--c-teal)"]);
  });

  test("hits of a search overtaken by a navigation are dropped", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    backend.hold("search_cmd");
    const filter = h.container.querySelector<HTMLInputElement>(".filter-input")!;
    fireEvent.change(filter, { target: { value: "txt" } });
    fireEvent.keyDown(filter, { key: "Enter" });
    act(() => h.api().navigate("/srv"));
    await settle();
    await act(async () => backend.held[0].release());
    await settle();
    expect(h.container.querySelector(".trunc-note")).toBeNull();
    expect(h.container.querySelector(".listwrap .empty")!.textContent).toBe("This folder is empty");
  });

  test("a remote folder is not searched", async () => {
    const backend = tree();
    backend.override("remote_list_cmd", (a) => ({ path: a.uri, entries: [], truncated: false, total: 0, readMs: 0 }));
    const h = await opened(backend, "sftp://box/home");
    const filter = h.container.querySelector<HTMLInputElement>(".filter-input")!;
    fireEvent.change(filter, { target: { value: "x" } });
    fireEvent.keyDown(filter, { key: "Enter" });
    await settle();
    expect(backend.calls("search_cmd")).toEqual([]);
    expect(h.notes).toEqual(["Recursive search not supported for remote folders yet — use the filter"]);
  });
});

describe("views", () => {
  function big(n: number) {
    const backend = new FakeBackend();
    for (let i = 0; i < n; i++) backend.add(`/big/f${String(i).padStart(5, "0")}.txt`);
    return backend;
  }

  test("the details view draws only the rows around the visible part, and follows the scroll", async () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    const h = await opened(big(1000), "/big");
    expect(rowNames(h)).toHaveLength(10 + 8);
    const spacers = [...h.container.querySelectorAll<HTMLElement>("tr.vspacer")].map((s) => s.style.height);
    expect(spacers).toEqual(["0px", `${(1000 - 18) * 30}px`]);
    const list = h.container.querySelector<HTMLElement>(".listwrap")!;
    list.scrollTop = 15000;
    fireEvent.scroll(list);
    expect(rowNames(h)[0]).toBe("f00492.txt");
    expect(rowNames(h)).toHaveLength(8 + 10 + 8);
  });

  test("grouped lists draw every entry, and a collapsed group stays collapsed in the next folder", async () => {
    const backend = big(500).add("/big/sub/", "/other/x.txt", "/other/y/");
    const h = await opened(backend, "/big", { prefs: { ...DEFAULT_PREFS, groupBy: "kind" } });
    expect(rowNames(h)).toHaveLength(501);
    const toggles = [...h.container.querySelectorAll<HTMLButtonElement>(".group-row button")];
    expect(toggles.map((b) => b.textContent)).toEqual(["▾ 文件夹 · 1", "▾ 文档 · 500"]);
    fireEvent.click(toggles[1]);
    expect(rowNames(h)).toEqual(["sub"]);
    act(() => h.api().navigate("/other"));
    await settle();
    expect(rowNames(h)).toEqual(["y"]);
    expect(h.container.querySelectorAll(".group-row button")[1].getAttribute("aria-expanded")).toBe("false");
  });

  test("a sort header stores the folder's sort and the pane lists it again that way", async () => {
    const backend = tree().set("/home/u/a.txt", { size: 300 }).set("/home/u/c.md", { size: 200 });
    const h = await opened(backend, "/home/u");
    fireEvent.click(screen.getByRole("button", { name: "Size" }));
    await settle();
    expect(backend.calls("folder_view_set_cmd")).toEqual([
      { path: "/home/u", patch: { viewMode: null, sortBy: "size", sortDir: "asc", groupBy: null } },
    ]);
    expect(rowNames(h)).toEqual(["docs", "b.txt", "c.md", "a.txt"]);
    fireEvent.click(screen.getByRole("button", { name: "Size ↑" }));
    await settle();
    expect(rowNames(h)).toEqual(["docs", "a.txt", "c.md", "b.txt"]);
    expect(screen.getByRole("button", { name: "Size ↓" }).className).toBe("th-btn active");
  });

  test("a sort header whose saving is refused tells the failure in a note", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    backend.override("folder_view_set_cmd", () => {
      throw { code: "permission", message: "denied" };
    });
    fireEvent.click(screen.getByRole("button", { name: "Size" }));
    await settle();
    expect(h.notes).toEqual(["You do not have permission to access this location"]);
  });

  test("colour rules tint names in every view", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u", { colorRules: [{ kind: "ext", value: "md", color: "teal" }] });
    const color = (name: string) => row(h, name).querySelector<HTMLElement>(".name-text")!.style.color;
    expect([color("c.md"), color("a.txt")]).toEqual(["var(--c-teal)", ""]);
  });

  test("the columns view opens folders as columns and renames in the column's own folder", async () => {
    const backend = tree().add("/home/u/docs/deep/", "/home/u/docs/deep/x.txt");
    const h = await opened(backend, "/home/u", { prefs: { ...DEFAULT_PREFS, viewMode: "columns" } });
    const item = (name: string) =>
      [...h.container.querySelectorAll<HTMLElement>(".col-item")].find((b) => b.title === name)!;
    fireEvent.click(item("docs"));
    await settle();
    fireEvent.click(item("deep"));
    await settle();
    const heads = () => [...h.container.querySelectorAll(".col-head-name")].map((n) => n.textContent);
    expect(heads()).toEqual(["u", "docs", "deep"]);
    expect(h.api().getCwd()).toBe("/home/u/docs/deep");
    fireEvent.click(item("deep"));
    key(h, "F2");
    const field = h.container.querySelector<HTMLInputElement>(".rename-input")!;
    fireEvent.change(field, { target: { value: "deeper" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(backend.calls("rename_cmd")).toEqual([{ parentDir: "/home/u/docs", oldName: "deep", newName: "deeper" }]);
    expect(item("deeper")).toBeDefined();
    fireEvent.click(h.container.querySelectorAll<HTMLElement>(".col-head")[0]);
    expect(heads()).toEqual(["u"]);
  });

  test("in the columns view a right click makes the item the anchor of type-ahead, and a column head activates the pane", async () => {
    const activated = vi.fn();
    const backend = new FakeBackend().add("/t/ab1.txt", "/t/ab2.txt", "/t/ab3.txt");
    const h = await opened(backend, "/t", {
      nativeShell: false,
      onActivate: activated,
      prefs: { ...DEFAULT_PREFS, viewMode: "columns" },
    });
    const item = (name: string) =>
      [...h.container.querySelectorAll<HTMLElement>(".col-item")].find((b) => b.title === name)!;
    fireEvent.contextMenu(item("ab2.txt"));
    key(h, "Escape");
    key(h, "a");
    expect([...h.container.querySelectorAll<HTMLElement>(".col-item.sel")].map((b) => b.title)).toEqual(["ab3.txt"]);
    activated.mockClear();
    fireEvent.click(item("ab1.txt"));
    expect(activated).not.toHaveBeenCalled();
    fireEvent.click(h.container.querySelector(".col-head")!);
    expect(activated).toHaveBeenCalledTimes(1);
  });

  test("a column answer that comes after its folder was closed is dropped", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u", { prefs: { ...DEFAULT_PREFS, viewMode: "columns" } });
    backend.hold("list_dir_cmd");
    const item = (name: string) =>
      [...h.container.querySelectorAll<HTMLElement>(".col-item")].find((b) => b.title === name)!;
    await act(async () => fireEvent.click(item("docs")));
    fireEvent.click(h.container.querySelectorAll<HTMLElement>(".col-head")[0]);
    await act(async () => backend.held[0].release());
    await settle();
    backend.held.length = 0;
    await act(async () => fireEvent.click(item("docs")));
    expect(backend.held.map((c) => c.args.path)).toEqual(["/home/u/docs"]);
  });
});

test("drops from another pane go to the main window with the working folder; drops from this folder are ignored", async () => {
  const h = await opened(tree(), "/home/u");
  const drop = (fromPath: string) => {
    const data = JSON.stringify({ paths: ["/srv/x"], fromPath });
    fireEvent.drop(pane(h), {
      dataTransfer: { types: ["application/x-cv-paths"], getData: () => data },
    });
  };
  drop("/home/u/");
  drop("/srv");
  expect(h.drops).toEqual([["/home/u", { paths: ["/srv/x"], fromPath: "/srv" }, 0]]);
});

describe("menus and deletion", () => {
  const menuActions = (h: PaneHarness) =>
    [...h.container.querySelectorAll(".ctxmenu .ctx-item")].map((b) => b.textContent);
  const contextMenu = (el: Element) => fireEvent.contextMenu(el, { clientX: 40, clientY: 50 });

  test("a right click on an entry selects it and opens the in-app menu; a chosen action is raised for the main window", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u", {
      nativeShell: false,
      favorites: [{ path: "/home/u/a.txt" }],
      sideGroups: [{ id: "g", name: "Work" }],
    });
    const raised: unknown[] = [];
    const stop = await backend.host.bridge.listen("ctx-app-action", (e) => raised.push(e.payload));
    fireEvent.click(row(h, "b.txt"));
    contextMenu(row(h, "a.txt"));
    expect(selectedNames(h)).toEqual(["a.txt"]);
    expect(menuActions(h)).toEqual([
      "Open",
      "Copy",
      "Cut",
      "Rename",
      "Delete",
      "Preview",
      "Copy Path",
      "Remove from Favorites",
      'Add to "Work"',
    ]);
    fireEvent.click(within(h.container.querySelector(".ctxmenu")!).getByText('Add to "Work"'));
    await settle();
    expect(h.container.querySelector(".ctxmenu")).toBeNull();
    expect(raised).toEqual([{ action: "groupAdd:g", path: "/home/u/a.txt", paneId: 0 }]);

    contextMenu(h.container.querySelector(".listwrap")!);
    expect(menuActions(h)).toEqual([
      "Paste",
      "Add This Folder to Favorites",
      "New from Template",
      "Refresh",
      'Add to "Work"',
    ]);
    key(h, "Escape");
    expect(h.container.querySelector(".ctxmenu")).toBeNull();
    stop();
  });

  test("the menu key opens the menu of the selected entry; rename from the menu edits the name in place", async () => {
    const h = await opened(tree(), "/home/u", { nativeShell: false });
    fireEvent.click(row(h, "c.md"));
    key(h, "F10", { shiftKey: true });
    fireEvent.click(within(h.container.querySelector(".ctxmenu")!).getByText("Rename"));
    expect((h.container.querySelector(".rename-input") as HTMLInputElement).value).toBe("c.md");
  });

  test("with the system's menu the entry goes to the back end; remote entries and folders get no menu at all", async () => {
    const backend = tree();
    backend.override("shell_context_cmd", () => null);
    const h = await opened(backend, "/home/u", { nativeShell: true });
    contextMenu(row(h, "docs"));
    await settle();
    expect(h.container.querySelector(".ctxmenu")).toBeNull();
    const [sent] = backend.calls("shell_context_cmd");
    expect(sent).toMatchObject({ path: "/home/u/docs", submenuLabel: "Corvane", paneId: 0, background: false });
    expect((sent.actions as { action: string }[]).map((a) => a.action)).toEqual(["reveal", "copyPath", "fav"]);

    backend.override("remote_list_cmd", () => ({
      path: "sftp://h/d",
      entries: [{ ...backend.entry("/home/u/a.txt"), path: "sftp://h/d/a.txt" }],
      truncated: false,
      total: 1,
      readMs: 1,
    }));
    for (const nativeShell of [true, false]) {
      h.update({ nativeShell });
      act(() => h.api().navigate("sftp://h/d"));
      await settle();
      contextMenu(h.container.querySelector(".listwrap")!);
      if (nativeShell) contextMenu(row(h, "a.txt"));
      await settle();
      expect(h.container.querySelector(".ctxmenu")).toBeNull();
    }
    expect(backend.calls("shell_context_cmd")).toHaveLength(1);
    contextMenu(row(h, "a.txt"));
    expect(menuActions(h)).toEqual(["Open", "Copy", "Cut", "Copy Path", "Add to Favorites"]);
  });

  test("where the system has no menu the in-app one opens instead", async () => {
    const h = await opened(tree(), "/home/u", { nativeShell: true });
    contextMenu(row(h, "a.txt"));
    await settle();
    expect(menuActions(h)[0]).toBe("Open");
  });

  test("delete asks first, trashes the entry and notes the count; a failure is counted", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u", { nativeShell: false });
    const deleteVia = async (name: string) => {
      contextMenu(row(h, name));
      fireEvent.click(within(h.container.querySelector(".ctxmenu")!).getByText("Delete"));
      const dialog = h.container.querySelector("dialog.dlg")!;
      expect(dialog.querySelector(".dlg-note")!.textContent).toBe(
        `Delete "${name}"? It will be moved to the Trash and can be restored.`,
      );
      return dialog as HTMLElement;
    };
    fireEvent.click(within(await deleteVia("a.txt")).getByText("Cancel"));
    await settle();
    expect(backend.trashed).toEqual([]);

    // A cancelled deletion is forgotten.
    fireEvent.click(h.container.querySelector("dialog.dlg .btn-danger")!);
    await settle();
    expect(backend.trashed).toEqual([]);
    fireEvent.click((await deleteVia("a.txt")).querySelector(".btn-danger")!);
    await settle();
    expect(backend.trashed).toEqual(["/home/u/a.txt"]);
    expect(rowNames(h)).not.toContain("a.txt");
    expect(h.notes.at(-1)).toBe("Deleted 1 item(s)");

    backend.override("trash_cmd", () => {
      throw { code: "io", message: "no trash here" };
    });
    fireEvent.click((await deleteVia("b.txt")).querySelector(".btn-danger")!);
    await settle();
    expect(h.notes.at(-1)).toBe("Delete ×1");
    expect(rowNames(h)).toContain("b.txt");
  });
});

describe("navigation aids", () => {
  test("the path field completes with Tab, opens the typed folder with Enter, and Escape leaves the folder", async () => {
    const backend = tree();
    const h = await opened(backend, "/home/u");
    fireEvent.click(screen.getByLabelText("Type a path and press Enter"));
    const field = () => h.container.querySelector<HTMLInputElement>(".path-input")!;
    expect(field().value).toBe("/home/u");
    fireEvent.change(field(), { target: { value: "/home/u/d" } });
    await settle();
    expect(backend.calls("list_dir_cmd").at(-1)).toEqual({
      path: "/home/u/",
      showHidden: true,
      sortBy: "name",
      sortDir: "asc",
    });
    expect([...h.container.querySelectorAll(".ac-item")].map((b) => b.textContent)).toEqual([" docs"]);
    fireEvent.keyDown(field(), { key: "Tab" });
    expect(field().value).toBe("/home/u/docs/");
    fireEvent.keyDown(field(), { key: "Enter" });
    await settle();
    expect(foot(h)).toBe("/home/u/docs");
    expect(h.container.querySelector(".path-input")).toBeNull();

    fireEvent.doubleClick(h.container.querySelector(".crumbs")!);
    fireEvent.change(field(), { target: { value: "   " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(field()).not.toBeNull();
    fireEvent.change(field(), { target: { value: "/srv" } });
    fireEvent.keyDown(field(), { key: "Escape" });
    await settle();
    expect(h.container.querySelector(".path-input")).toBeNull();
    expect(foot(h)).toBe("/home/u/docs");
  });

  test("a Chinese name is found by its pinyin initials once the converter has loaded", async () => {
    const backend = tree().add("/home/u/北京.txt", "/home/u/bz.txt");
    const h = await opened(backend, "/home/u");
    await vi.waitFor(
      () => {
        key(h, "Escape");
        key(h, "b");
        key(h, "j");
        expect(selectedNames(h)).toEqual(["北京.txt"]);
      },
      { timeout: 10_000 },
    );
  });
});
