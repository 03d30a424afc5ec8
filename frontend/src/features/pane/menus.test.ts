import { backgroundMenuItems, entryMenuItems, paneEntryMenuItems } from "./menus";

const launchers = [
  { id: "term", name: "Terminal", scope: "dir" },
  { id: "code", name: "Code", scope: "both" },
  { id: "edit", name: "Editor", scope: "file" },
];
const groups = [{ id: "g1", name: "Work" }];
const actions = (items: { action: string }[]) => items.map((i) => i.action);

test.each([
  [false, false, ["reveal", "preview", "copyPath", "fav", "openWith:code", "openWith:edit", "groupAdd:g1"]],
  [true, false, ["reveal", "copyPath", "fav", "openWith:term", "openWith:code", "groupAdd:g1"]],
  [true, true, ["reveal", "copyPath", "unfav", "openWith:term", "openWith:code", "groupAdd:g1"]],
])("entry menu for a folder %s, favourite %s", (isDir, fav, want) => {
  expect(actions(entryMenuItems({ isDir }, fav, launchers, groups))).toEqual(want);
});

test("labels are the texts of the current language with the names filled in", () => {
  const items = entryMenuItems({ isDir: false }, true, launchers, groups);
  expect(items.map((i) => i.label)).toEqual([
    "Show in File Manager",
    "Preview",
    "Copy Path",
    "Remove from Favorites",
    "Open with Code",
    "Open with Editor",
    'Add to "Work"',
  ]);
  expect(backgroundMenuItems(false, launchers, []).map((i) => i.label)).toEqual([
    "Paste",
    "Add This Folder to Favorites",
    "New from Template",
    "Refresh",
    "Open with Terminal",
    "Open with Code",
  ]);
  expect(actions(backgroundMenuItems(true, [], groups))).toEqual([
    "paste",
    "unfav",
    "newFromTemplate",
    "refresh",
    "groupAdd:g1",
  ]);
});

test("the in-app menu adds open, copy and cut, and rename and delete for local entries, and leaves out reveal", () => {
  const local = paneEntryMenuItems({ isDir: false }, true, false, [], []);
  expect(actions(local)).toEqual(["open", "copy", "cut", "rename", "delete", "preview", "copyPath", "fav"]);
  expect(local.find((i) => i.action === "delete")?.danger).toBe(true);
  expect(actions(paneEntryMenuItems({ isDir: true }, false, false, [], []))).toEqual([
    "open",
    "copy",
    "cut",
    "copyPath",
    "fav",
  ]);
  // The launchers, groups and preview that refuse every remote path are not offered there.
  expect(actions(paneEntryMenuItems({ isDir: false }, false, false, launchers, groups))).toEqual([
    "open",
    "copy",
    "cut",
    "copyPath",
    "fav",
  ]);
});
