import { act } from "@testing-library/react";
import { FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/render";
import { paneStub } from "../test/stubs";
import { translate } from "../i18n/translate";
import type { PaneApi } from "../stores/workspace";
import { dropOnPane } from "./dropOnPane";
import type { ActionContext } from "./types";

function fakePane(cwd: string) {
  const pane = { cwd, refreshes: 0 };
  const api: PaneApi = {
    ...paneStub(),
    navigate: (path) => void (pane.cwd = path),
    refresh: () => void pane.refreshes++,
    getCwd: () => pane.cwd,
  };
  return Object.assign(pane, { api });
}

test("a drop refreshes the target and the panes showing the source folder once the transfers are done", async () => {
  const backend = new FakeBackend().add("/src/a.txt", "/src/b.txt", "/dest/", "/other/");
  const panes = [fakePane("/dest"), fakePane("/other"), fakePane("/src")];
  const notes: string[] = [];
  const ctx: ActionContext = {
    note: (text) => notes.push(text),
    adopt: () => {},
    pane: (id) => panes[id]?.api,
    panes: () => panes.map((p) => p.api),
    openDialogs: () => {},
  };
  backend.hold("fs_transfer");
  let dropped = false;
  void dropOnPane(ctx, "/dest", { paths: ["/src/a.txt", "/src/b.txt"], fromPath: "/src" }, 0).then(
    () => (dropped = true),
  );
  await settle();
  // While the first transfer runs, two panes change folders.
  panes[1].api.navigate("/src");
  panes[2].api.navigate("/other");
  await act(async () => backend.held[0].release());
  await settle();
  await act(async () => backend.held[1].release());
  await settle();
  expect(dropped).toBe(true);
  expect(backend.calls("fs_transfer").map((a) => a.args)).toEqual(
    ["/src/a.txt", "/src/b.txt"].map((src) => ({ action: "move", src, destDir: "/dest", overwrite: false })),
  );
  expect(notes).toEqual([translate("clip.cutDone", { count: 2 })]);
  expect(panes.map((p) => p.refreshes)).toEqual([1, 1, 0]);
});

const drive = (root: string) => ({
  letter: root,
  root,
  label: null,
  kind: "fixed" as const,
  freeBytes: 0,
  totalBytes: 0,
});

test.each([
  {
    why: "onto a disk mounted after start-up",
    drives: ["/", "/media/usb"],
    from: "/home/me",
    to: "/media/usb",
    action: "copy",
  },
  { why: "within that disk", drives: ["/", "/media/usb"], from: "/media/usb/a", to: "/media/usb", action: "move" },
  { why: "once it is gone again", drives: ["/"], from: "/home/me", to: "/media/usb", action: "move" },
  { why: "when the drives cannot be read", drives: null, from: "/home/me", to: "/home/other", action: "copy" },
])("a drop $why decides by the drives at the drop: $action", async ({ drives, from, to, action }) => {
  const backend = new FakeBackend().add(`${from}/a.txt`, `${to}/`);
  if (drives) backend.drives = drives.map(drive);
  else
    backend.override("list_drives_cmd", () => {
      throw { code: "io", message: "mountinfo unreadable" };
    });
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  const ctx: ActionContext = {
    note: () => {},
    adopt: () => {},
    pane: () => undefined,
    panes: () => [],
    openDialogs: () => {},
  };
  await dropOnPane(ctx, to, { paths: [`${from}/a.txt`], fromPath: from }, 0);
  expect(backend.calls("fs_transfer").map((a) => a.args)).toEqual([
    { action, src: `${from}/a.txt`, destDir: to, overwrite: false },
  ]);
  expect(errors.mock.calls.length).toBe(drives ? 0 : 1);
});
