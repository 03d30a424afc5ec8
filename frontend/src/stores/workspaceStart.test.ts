import { defaultState } from "../test/fakeBackend";
import type { AppState, DriveInfo } from "../api/types";
import { initialPanePaths, watchedDirs } from "./workspaceStart";
import { panesForLayout } from "./workspace";
import { transferNote } from "../utils/transferNote";

const drive = (root: string, kind = "fixed"): DriveInfo => ({
  letter: root,
  root,
  label: null,
  kind,
  freeBytes: 0,
  totalBytes: 0,
});
const state = (layout: string, panes: string[], recents: string[] = []): AppState => ({
  ...defaultState(),
  workspace: { layout, panes: panes.map((path) => ({ path })) },
  recents: recents.map((path) => ({ path, name: path, visitedAt: 1 })),
});

test.each([
  [
    "unusable saved entries are dropped and the first usable one fills the rest",
    state("three", ["", "D:\\x"]),
    [drive("C:\\")],
    "three",
    ["D:\\x", "D:\\x", "D:\\x"],
  ],
  ["an unknown layout opens two panes", state("five", ["/a", "/b", "/c"]), [drive("/")], "two", ["/a", "/b"]],
  [
    "without saved panes or recents the first fixed drive serves",
    state("two", []),
    [drive("E:\\", "removable"), drive("C:\\")],
    "two",
    ["C:\\", "C:\\"],
  ],
  ["then the first drive", state("one", []), [drive("E:\\", "removable")], "one", ["E:\\"]],
  ["then the root", null, [], "two", ["/", "/"]],
  [
    "with mount points, drive-letter paths are unusable, recents included",
    state("two", ["C:\\x", "/home"], ["D:\\y"]),
    [drive("/")],
    "two",
    ["/home", "/home"],
  ],
  [
    "a usable recent folder comes before the drives",
    state("two", ["C:\\x"], ["D:\\y", "/srv"]),
    [drive("/")],
    "two",
    ["/srv", "/srv"],
  ],
])("%s", (_name, saved, drives, layout, panePaths) => {
  expect(initialPanePaths(saved, drives)).toMatchObject({ layout, panePaths });
});

test("the native menu is used only where the drives are not mount points", () => {
  expect(initialPanePaths(null, [drive("C:\\")]).nativeShell).toBe(true);
  expect(initialPanePaths(null, [drive("/"), drive("/mnt/usb", "removable")]).nativeShell).toBe(false);
});

test("growing a layout opens the active pane's folder; shrinking keeps the first panes and the active one in range", () => {
  expect(panesForLayout(["C:\\", "E:\\data"], 1, "grid")).toEqual({
    panePaths: ["C:\\", "E:\\data", "E:\\data", "E:\\data"],
    active: 1,
  });
  expect(panesForLayout(["/a", "/b", "/c", "/d"], 3, "one")).toEqual({ panePaths: ["/a"], active: 0 });
  expect(panesForLayout([], 0, "two")).toEqual({ panePaths: ["", ""], active: 0 });
});

test("only local folders are watched, duplicates kept", () => {
  expect(watchedDirs(["/a", "", "sftp://box/x", "/a", "webdavs://h/"])).toEqual(["/a", "/a"]);
});

test("the note after a series of transfers counts the failures", () => {
  expect(transferNote("copy", 2, 1)).toBe("Copied 2 item(s) · Operation failed ×1");
  expect(transferNote("move", 3, 0)).toBe("Cut 3 item(s)");
});
