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

// A context with no panes, for drops whose transfers alone are looked at.
function paneless(): ActionContext {
  return { note: () => {}, adopt: () => {}, pane: () => undefined, panes: () => [], openDialogs: () => {} };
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

// The sidebar lists "/" alone, as it does where /tmp is a tmpfs or /var a disk of its own.
const disk = "254:0";
test.each([
  {
    why: "onto a tmpfs at /tmp the drive list leaves out",
    from: "/home/me",
    to: "/tmp",
    ids: [disk, "0:41"],
    action: "copy",
  },
  { why: "within the one file system", from: "/home/me", to: "/home/other", ids: [disk, disk], action: "move" },
  {
    why: "from a folder the back end cannot read",
    from: "/home/me",
    to: "/home/other",
    ids: [null, disk],
    action: "copy",
  },
  { why: "onto a mount that does not answer", from: "/home/me", to: "/mnt/share", ids: [disk, null], action: "copy" },
  { why: "when the back end cannot answer at all", from: "/home/me", to: "/home/other", ids: "fails", action: "copy" },
] as const)("a drop $why decides by the file systems at the drop: $action", async ({ from, to, ids, action }) => {
  const backend = new FakeBackend().add(`${from}/a.txt`, `${to}/`);
  backend.drives = [drive("/")];
  if (ids === "fails")
    backend.override("fs_devices_cmd", () => {
      throw { code: "io", message: "no answer" };
    });
  else backend.deviceOf = (path) => (path === from ? ids[0] : path === to ? ids[1] : disk);
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  const ctx = paneless();
  await dropOnPane(ctx, to, { paths: [`${from}/a.txt`], fromPath: from }, 0);
  expect(backend.calls("fs_devices_cmd").map((a) => a.paths)).toEqual([[from, to]]);
  expect(backend.calls("fs_transfer").map((a) => a.args)).toEqual([
    { action, src: `${from}/a.txt`, destDir: to, overwrite: false },
  ]);
  expect(errors.mock.calls.length).toBe(ids === "fails" ? 1 : 0);
});

test("a drop with a remote side copies without asking for file systems", async () => {
  const backend = new FakeBackend().add("/home/me/a.txt");
  const ctx = paneless();
  await dropOnPane(ctx, "sftp://srv/in", { paths: ["/home/me/a.txt"], fromPath: "/home/me" }, 0);
  expect(backend.calls("fs_devices_cmd")).toEqual([]);
  expect(backend.calls("remote_transfer_cmd")).toEqual([
    { src: "/home/me/a.txt", destDir: "sftp://srv/in", action: "copy" },
  ]);
});
