import { fireEvent, render, within } from "@testing-library/react";
import { useState } from "react";
import type { AppState, DriveInfo, RemoteConn } from "../../api/types";
import type { DialogState } from "../../stores/dialogState";
import { translate } from "../../i18n/translate";
import { defaultState, FakeBackend } from "../../test/fakeBackend";
import { settle } from "../../test/render";
import { paneStub } from "../../test/stubs";
import type { PaneApi } from "../../stores/workspace";
import { DRAG_TYPE } from "../../utils/dragDrop";
import { driveTexts, fitDriveText } from "./places";
import { Sidebar } from "./Sidebar";

const conn = (patch: Partial<RemoteConn>): RemoteConn => ({
  id: "c1",
  name: "box",
  kind: "sftp",
  host: "10.0.0.2",
  port: 22,
  username: "me",
  auth: "password",
  keyPath: "",
  knownHostKey: "",
  ...patch,
});
const drive = (patch: Partial<DriveInfo>): DriveInfo => ({
  letter: "/",
  root: "/",
  label: null,
  kind: "fixed",
  freeBytes: 2048,
  totalBytes: 4096,
  ...patch,
});

function stubPane(cwd: string): PaneApi & { refreshed: number; places: string[] } {
  const pane = {
    refreshed: 0,
    places: [] as string[],
    ...paneStub(),
    openPlace: (path: string) => void pane.places.push(path),
    refresh: () => void pane.refreshed++,
    getCwd: () => cwd,
  };
  return pane;
}

interface Options {
  drives?: DriveInfo[];
  activePath?: string;
  pane?: PaneApi;
  outside?: () => void;
}

function renderSidebar(
  backend: FakeBackend,
  { drives = backend.drives, activePath = "", pane, outside }: Options = {},
) {
  const notes: string[] = [];
  const opened: string[] = [];
  const dialogs: Partial<DialogState>[] = [];
  const onSettings = vi.fn();
  function Harness() {
    const [state, setState] = useState<AppState>(backend.state);
    return (
      <div onClick={outside}>
        <Sidebar
          drives={drives}
          state={state}
          activePath={activePath}
          activePane={() => pane}
          onNavigate={(p) => opened.push(p)}
          onSettings={onSettings}
          onState={setState}
          onNote={(t) => notes.push(t)}
          onDialogs={(d) => dialogs.push(d)}
        />
      </div>
    );
  }
  const view = render(<Harness />);
  const section = (title: string) =>
    [...view.container.querySelectorAll<HTMLElement>(".side-sec")].find((s) =>
      s.querySelector("h2")?.textContent?.includes(title),
    )!;
  const rows = (title: string) =>
    [...section(title).querySelectorAll(".side-list > li")].map((li) => {
      const item = li.querySelector<HTMLElement>(".side-item");
      return item
        ? [
            item.querySelector(".side-item-name")!.textContent,
            item.title,
            item.querySelector(".side-item-meta")?.textContent ?? null,
            item.className.includes("active"),
          ]
        : li.textContent;
    });
  const item = (title: string, name: string) =>
    [...section(title).querySelectorAll<HTMLElement>(".side-item")].find(
      (b) => b.querySelector(".side-item-name")?.textContent === name,
    )!;
  return { ...view, notes, opened, dialogs, onSettings, section, rows, item };
}

function dropOn(target: Element, data: string, types = [DRAG_TYPE]) {
  const dataTransfer = { types, getData: (t: string) => (t === DRAG_TYPE ? data : ""), dropEffect: "none" };
  const over = fireEvent.dragOver(target, { dataTransfer });
  fireEvent.drop(target, { dataTransfer });
  return { accepted: !over, dataTransfer };
}

describe("rows", () => {
  test("drives show label or kind with their mount point or letter, free space, and the exact root as active", () => {
    const backend = new FakeBackend();
    const { rows } = renderSidebar(backend, {
      activePath: "/media/usb",
      drives: [
        drive({}),
        drive({ letter: "/mnt/data", root: "/mnt/data" }),
        drive({ letter: "/media/usb", root: "/media/usb", label: "USB", kind: "removable", freeBytes: 512 }),
        drive({ letter: "E:", root: "E:\\", kind: "removable" }),
      ],
    });
    expect(rows(translate("side.drives"))).toEqual([
      ["Local Disk (/)", "/ ", "2.0 KB", false],
      ["Local Disk (/mnt/data)", "/mnt/data ", "2.0 KB", false],
      ["USB (/media/usb)", "/media/usb USB", "512 B", true],
      ["Removable Disk (E:)", "E:\\ ", "2.0 KB", false],
    ]);
  });

  test("connections show their kind, open their root and are active there", () => {
    const backend = new FakeBackend();
    backend.state = {
      ...defaultState(),
      remoteConns: [
        conn({ name: "files", kind: "ftp", port: 21 }),
        conn({ id: "c2", name: "dav", kind: "webdav" }),
        conn({ id: "c3", name: "old", kind: "" }),
      ],
    };
    const { rows, item, opened } = renderSidebar(backend, { activePath: "ftp://files/" });
    expect(rows(translate("side.remote"))).toEqual([
      ["files", "me@10.0.0.2:21", "ftp", true],
      ["dav", "me@10.0.0.2:22", "webdav", false],
      ["old", "me@10.0.0.2:22", "sftp", false],
    ]);
    for (const name of ["files", "dav", "old"]) fireEvent.click(item(translate("side.remote"), name));
    expect(opened).toEqual(["ftp://files/", "webdav://dav/", "sftp://old/"]);
  });

  test("favourites, groups and the newest 12 recents open their paths", () => {
    const backend = new FakeBackend();
    const recents = Array.from({ length: 15 }, (_, i) => ({ path: `/r/${i}`, name: `r${i}`, visitedAt: 15 - i }));
    backend.state = {
      ...defaultState(),
      favorites: [
        { path: "/data/Docs", name: "Docs", addedAt: 1 },
        { path: "/data/docs", name: "docs", addedAt: 2 },
      ],
      sideGroups: [
        { id: "sg-1", name: "Work", items: [{ path: "/w/a", name: "a" }] },
        { id: "sg-2", name: "Empty", items: [] },
      ],
      recents,
    };
    const pane = stubPane("/");
    const { rows, item, opened, section } = renderSidebar(backend, { activePath: "/data/Docs/", pane });
    // Linux names are case-sensitive: only the exact folder is marked.
    expect(rows(translate("side.favorites")).map((r) => (r as unknown[])[3])).toEqual([true, false]);
    expect(rows("Work")).toEqual([["a", "/w/a", null, false]]);
    expect(rows("Empty")).toEqual([translate("group.empty")]);
    expect(rows(translate("side.recents")).map((r) => (r as unknown[])[0])).toEqual(
      recents.slice(0, 12).map((r) => r.name),
    );
    expect(section("Work").querySelector("h2 > svg")).toBeNull();
    fireEvent.click(item(translate("side.favorites"), "docs"));
    fireEvent.click(item("Work", "a"));
    fireEvent.click(item(translate("side.recents"), "r0"));
    // Favourites and group items may be files: the pane opens them as places.
    expect(pane.places).toEqual(["/data/docs", "/w/a"]);
    expect(opened).toEqual(["/r/0"]);
  });

  test("without a state every list shows its empty text", () => {
    const { container } = render(
      <Sidebar
        drives={[]}
        state={null}
        activePath=""
        activePane={() => undefined}
        onNavigate={() => {}}
        onSettings={() => {}}
        onState={() => {}}
        onNote={() => {}}
        onDialogs={() => {}}
      />,
    );
    expect([...container.querySelectorAll(".side-empty")].map((e) => e.textContent)).toEqual([
      "—",
      translate("remote.empty"),
      translate("shelf.empty"),
      translate("side.emptyFav"),
    ]);
    expect(container.querySelector(".side-count")).toBeNull();
    expect(container.querySelector(".side-shelf-actions")).toBeNull();
  });
});

test("heading buttons, the new-group item and the footer open what they name, and their clicks stay in the sidebar", () => {
  const backend = new FakeBackend().add("/d/a.txt");
  backend.state = {
    ...defaultState(),
    shelf: [{ path: "/d/a.txt", name: "a.txt", isDir: false, addedAt: 1 }],
    sideGroups: [{ id: "sg-1", name: "Work", items: [] }],
  };
  const outside = vi.fn();
  const { getByLabelText, getByText, dialogs, onSettings, container } = renderSidebar(backend, { outside });
  fireEvent.click(getByLabelText(translate("remote.manage")));
  fireEvent.click(getByLabelText(translate("shelf.clear")));
  fireEvent.click(getByLabelText(translate("group.rename")));
  fireEvent.click(getByLabelText(translate("group.delete")));
  expect(outside).not.toHaveBeenCalled();
  fireEvent.click(getByText(`+ ${translate("group.create")}`));
  fireEvent.click(getByLabelText(translate("nav.settings")));
  expect(dialogs).toEqual([
    { remoteConnections: true },
    { shelfClear: true },
    { sideGroup: { mode: "rename", id: "sg-1", name: "Work" } },
    { sideGroup: { mode: "delete", id: "sg-1", name: "Work" } },
    { sideGroup: { mode: "create", id: "", name: "" } },
  ]);
  expect(onSettings).toHaveBeenCalledTimes(1);
  expect(container.querySelector(".side-count")!.textContent).toBe("1");
});

describe("shelf", () => {
  const shelfOf = (c: HTMLElement) => [...c.querySelectorAll(".side-shelf .side-item-name")].map((n) => n.textContent);

  test("a drop adds the local paths and counts the remote ones it skips", async () => {
    const backend = new FakeBackend().add("/d/a.txt", "/d/b/");
    const { container, notes } = renderSidebar(backend);
    const shelf = container.querySelector(".side-list.side-shelf")!;

    const { accepted, dataTransfer } = dropOn(
      shelf,
      JSON.stringify({ paths: ["/d/a.txt", "sftp://box/x", "/d/b"], fromPath: "/d" }),
    );
    await settle();
    expect(accepted).toBe(true);
    expect(dataTransfer.dropEffect).toBe("copy");
    expect(backend.calls("shelf_add_cmd")).toEqual([{ paths: ["/d/a.txt", "/d/b"] }]);
    expect(shelfOf(container)).toEqual(["a.txt", "b"]);
    expect(notes.pop()).toBe(
      `${translate("shelf.added", { count: 2 })} · ${translate("shelf.remoteSkip", { count: 1 })}`,
    );

    dropOn(shelf, JSON.stringify({ paths: ["ftp://f/1", "webdav://w/2"], fromPath: "ftp://f/" }));
    dropOn(shelf, "{not json");
    dropOn(shelf, JSON.stringify({ paths: [1], fromPath: "/d" }));
    await settle();
    expect(notes).toEqual([translate("shelf.remoteSkip", { count: 2 })]);
    expect(backend.calls("shelf_add_cmd")).toHaveLength(1);
    expect(dropOn(shelf, "x", ["text/plain"]).accepted).toBe(false);
  });

  test("a refused drop adds nothing and notes the error", async () => {
    const backend = new FakeBackend().add("/d/a.txt");
    backend.override("shelf_add_cmd", () => {
      throw { code: "shelfFull", message: "shelf cap 500 reached" };
    });
    const { container, notes } = renderSidebar(backend);
    dropOn(container.querySelector(".side-shelf")!, JSON.stringify({ paths: ["/d/a.txt"], fromPath: "/d" }));
    await settle();
    expect(notes).toEqual([translate("err.shelfFull")]);
    expect(shelfOf(container)).toEqual([]);
  });

  test("an item opens its folder and its remove button takes it off", async () => {
    const backend = new FakeBackend().add("/d/a.txt", "/d/b.txt");
    backend.state = {
      ...defaultState(),
      shelf: ["/d/a.txt", "/d/b.txt"].map((path) => ({ path, name: path.slice(3), isDir: false, addedAt: 1 })),
    };
    const { container, item, opened } = renderSidebar(backend);
    fireEvent.click(item(translate("side.shelf"), "a.txt"));
    expect(opened).toEqual(["/d"]);
    fireEvent.click(
      within(item(translate("side.shelf"), "a.txt").parentElement!).getByLabelText(translate("shelf.remove")),
    );
    await settle();
    expect(backend.calls("shelf_remove_cmd")).toEqual([{ paths: ["/d/a.txt"] }]);
    expect(shelfOf(container)).toEqual(["b.txt"]);
  });

  test("moving the shelf takes off the moved items and keeps the one that failed", async () => {
    const backend = new FakeBackend().add("/s/a.txt", "/s/b.txt", "/s/c.txt", "/dest/b.txt");
    backend.state = {
      ...defaultState(),
      shelf: ["/s/a.txt", "/s/b.txt", "/s/c.txt"].map((path) => ({
        path,
        name: path.slice(3),
        isDir: false,
        addedAt: 1,
      })),
    };
    const pane = stubPane("/dest");
    const { container, getByText, notes } = renderSidebar(backend, { pane });
    fireEvent.click(getByText(translate("shelf.moveHere")));
    await settle();
    expect(backend.calls("fs_transfer").map((c) => (c.args as { src: string }).src)).toEqual([
      "/s/a.txt",
      "/s/b.txt",
      "/s/c.txt",
    ]);
    expect(backend.calls("shelf_remove_cmd")).toEqual([{ paths: ["/s/a.txt", "/s/c.txt"] }]);
    expect(shelfOf(container)).toEqual(["b.txt"]);
    expect(backend.files.has("/dest/a.txt") && !backend.files.has("/s/a.txt")).toBe(true);
    expect(notes).toEqual([`${translate("clip.cutDone", { count: 2 })} · ${translate("err.io")} ×1`]);
    expect(pane.refreshed).toBe(1);
  });

  test("copying leaves the shelf as it is; a remote or missing target transfers nothing", async () => {
    const backend = new FakeBackend().add("/s/a.txt", "/dest/");
    backend.state = { ...defaultState(), shelf: [{ path: "/s/a.txt", name: "a.txt", isDir: false, addedAt: 1 }] };
    const copy = renderSidebar(backend, { pane: stubPane("/dest") });
    fireEvent.click(copy.getByText(translate("shelf.copyHere")));
    await settle();
    expect(backend.files.has("/dest/a.txt") && backend.files.has("/s/a.txt")).toBe(true);
    expect(backend.calls("shelf_remove_cmd")).toEqual([]);
    expect(copy.notes).toEqual([translate("clip.copyDone", { count: 1 })]);
    copy.unmount();

    for (const pane of [stubPane("sftp://box/"), stubPane(""), undefined]) {
      const view = renderSidebar(backend, { pane });
      fireEvent.click(view.getByText(translate("shelf.moveHere")));
      await settle();
      expect(view.notes).toEqual([translate("sync.remoteUnsupported")]);
      view.unmount();
    }
    expect(backend.calls("fs_transfer")).toHaveLength(1);
  });
});

test("a group item's remove button takes it out of its group; a rejection is noted", async () => {
  const backend = new FakeBackend();
  backend.state = {
    ...defaultState(),
    sideGroups: [
      {
        id: "sg-1",
        name: "Work",
        items: [
          { path: "/w/a", name: "a" },
          { path: "/w/b", name: "b" },
        ],
      },
    ],
  };
  const { rows, item, notes } = renderSidebar(backend);
  fireEvent.click(within(item("Work", "a").parentElement!).getByLabelText(translate("group.removeItem")));
  await settle();
  expect(backend.calls("side_group_item_remove_cmd")).toEqual([{ id: "sg-1", path: "/w/a" }]);
  expect(rows("Work").map((r) => (r as unknown[])[0])).toEqual(["b"]);

  backend.override("side_group_item_remove_cmd", () => {
    throw { code: "groupFull", message: "group cap 200 reached" };
  });
  fireEvent.click(within(item("Work", "b").parentElement!).getByLabelText(translate("group.removeItem")));
  await settle();
  expect(notes).toEqual([`${translate("err.io")} (group cap 200 reached)`]);
});

describe("a drive's name cut to its room", () => {
  // Each letter 1 wide.
  const width = (t: string) => [...t].length;
  const drive = { label: "Local Disk (", head: "/mnt/disks", tail: "/backup)" };
  test.each([
    [30, "Local Disk (/mnt/disks/backup)"],
    [29, "Local Disk (/mnt/dis…/backup)"],
    [21, "Local Disk (…/backup)"],
    [20, "Local Disk…/backup)"],
    [9, "…/backup)"],
    [8, "…backup)"],
    [1, "…"],
  ])("in %i the name reads %s", (room, shown) => {
    expect(fitDriveText(drive, room, width)).toBe(shown);
  });

  test("mount points that end in the same folder keep folders before it until their ends differ", () => {
    const at = (root: string) => ({ label: null, kind: "fixed", letter: root, root });
    const tails = driveTexts(["/", "/mnt/data", "/home/u/ext/data", "/data", "/mnt/photos", "/media/u/photos"].map(at));
    expect(tails.map((t) => [t.head, t.tail])).toEqual([
      ["", "/)"],
      ["", "/mnt/data)"],
      ["/home/u", "/ext/data)"],
      ["", "/data)"],
      ["", "/mnt/photos)"],
      ["/media", "/u/photos)"],
    ]);
    for (const room of [12, 20, 40]) {
      const shown = tails.map((t) => fitDriveText(t, room, width));
      expect(new Set(shown).size).toBe(shown.length);
    }
  });

  test("two mount points that differ only at the end read apart however little the room", () => {
    for (const room of [6, 12, 20, 40]) {
      const a = fitDriveText({ label: "Local Disk (", head: "/media/u", tail: "/Backup disk part 1)" }, room, width);
      const b = fitDriveText({ label: "Local Disk (", head: "/media/u", tail: "/Backup disk part 2)" }, room, width);
      expect(a).not.toBe(b);
    }
  });
});
