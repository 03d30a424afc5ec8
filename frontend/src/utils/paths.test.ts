import {
  baseName,
  containingFolder,
  dropAction,
  folderAncestors,
  folderViewKey,
  isDrivePath,
  pathKey,
  samePath,
  splitCrumbs,
} from "./paths";

describe("path keys agree with the back end", () => {
  test.each([
    ["/home/Me/", "/home/Me"],
    ["/home/Me//", "/home/Me"],
    ["/", "/"],
    ["//", "/"],
    ["/data/A", "/data/A"],
    ["C:\\Users\\", "c:\\users"],
    ["C:\\", "c:"],
    ["C:/Data", "c:/data"],
    ["sftp://Srv/Home/", "sftp://srv/home/"],
  ])("pathKey(%s) is %s", (path, key) => {
    expect(pathKey(path)).toBe(key);
  });

  test("case matters for local paths only", () => {
    expect(samePath("/data/A/", "/data/A")).toBe(true);
    expect(samePath("/data/A", "/data/a")).toBe(false);
    expect(samePath("D:\\Work\\\\", "d:\\work")).toBe(true);
  });

  test.each([
    ["/srv/Media/", "/srv/Media"],
    ["/srv/name ", "/srv/name "],
    ["D:\\Work\\ ", "d:\\work"],
  ])("folderViewKey(%s) is %s", (path, key) => {
    expect(folderViewKey(path)).toBe(key);
  });

  test.each([
    ["/home/me/docs/", ["/home/me/docs", "/home/me", "/home", "/"]],
    ["/", ["/"]],
    ["C:\\A\\B", ["c:\\a\\b", "c:\\a", "c:"]],
    ["\\\\srv\\share\\x", ["\\\\srv\\share\\x", "\\\\srv\\share", "\\\\srv"]],
    ["sftp://srv/a/b", ["sftp://srv/a/b"]],
    ["", []],
  ])("folderAncestors(%s)", (path, keys) => {
    expect(folderAncestors(path)).toEqual(keys);
  });
});

test.each([
  ["/home/me/notes.txt", "notes.txt"],
  ["/home/me/", "me"],
  ["/", "/"],
  ["C:\\Users\\me\\", "me"],
  ["C:\\", "C:"],
  ["sftp://srv/home/me", "me"],
  ["sftp://srv/", "srv"],
  ["webdav://box/docs/a.txt", "a.txt"],
])("baseName(%s) is %s", (path, name) => {
  expect(baseName(path)).toBe(name);
});

test.each([
  ["/home/me/report.txt", "/home/me"],
  ["/home/me/docs/", "/home/me"],
  ["/top.txt", "/"],
  ["/", null],
  ["C:\\report.txt", "C:\\"],
  ["C:\\Data\\Reports\\", "C:\\Data"],
  ["\\\\server\\share\\a.txt", "\\\\server\\share"],
  ["report.txt", null],
  ["sftp://srv/a.txt", null],
])("containingFolder(%s) is %s", (path, folder) => {
  expect(containingFolder(path)).toBe(folder);
});

describe("splitCrumbs", () => {
  const crumbs = (path: string) => splitCrumbs(path).map((c) => [c.label, c.path]);

  test.each([
    [
      "/home/me",
      [
        ["/", "/"],
        ["home", "/home"],
        ["me", "/home/me"],
      ],
    ],
    [
      "//home//me/",
      [
        ["/", "/"],
        ["home", "/home"],
        ["me", "/home/me"],
      ],
    ],
    ["/", [["/", "/"]]],
    ["sftp://srv", [["srv", "sftp://srv/"]]],
    [
      "sftp://srv/a/b",
      [
        ["srv", "sftp://srv/"],
        ["a", "sftp://srv/a"],
        ["b", "sftp://srv/a/b"],
      ],
    ],
    [
      "ftp://box/pub",
      [
        ["box", "ftp://box/"],
        ["pub", "ftp://box/pub"],
      ],
    ],
    ["C:\\", [["C:", "C:\\"]]],
    [
      "C:\\Windows\\\\System32\\",
      [
        ["C:", "C:\\"],
        ["Windows", "C:\\Windows"],
        ["System32", "C:\\Windows\\System32"],
      ],
    ],
    [
      "\\\\srv\\share\\x",
      [
        ["\\\\srv\\share", "\\\\srv\\share\\"],
        ["x", "\\\\srv\\share\\x"],
      ],
    ],
    ["", []],
  ])("%s", (path, expected) => {
    expect(crumbs(path)).toEqual(expected);
  });
});

describe("dropAction", () => {
  test.each([
    ["C:\\a", "c:\\b", "move"],
    ["C:\\a", "D:\\b", "copy"],
    ["\\\\srv\\share\\a", "\\\\SRV\\share\\b", "move"],
    ["sftp://srv/a", "/home/me", "copy"],
    ["sftp://srv/a", "sftp://srv/b", "copy"],
    ["/home/me", "/home/you", "copy"], // the texts alone never move between "/" paths
  ])("%s to %s: %s", (from, to, action) => {
    expect(dropAction(from, to)).toBe(action);
  });
});

test.each([
  ["C:", true],
  ["c:\\x", true],
  ["D:/x", true],
  ["C:x", false],
  ["/home", false],
  ["sftp://srv/", false],
])("isDrivePath(%s) is %s", (text, yes) => {
  expect(isDrivePath(text)).toBe(yes);
});
