import { resolveFolderView } from "./folderView";

const defaults = { viewMode: "details", sortBy: "name", sortDir: "asc", groupBy: "none" };

test("folder views are inherited field by field from the nearest folder that sets them", () => {
  const views = {
    "/a": { viewMode: null, sortBy: "size", sortDir: null, groupBy: null },
    "/a/b": { viewMode: null, sortBy: null, sortDir: null, groupBy: "kind" },
    "/a/b/c": { viewMode: "icons", sortBy: "", sortDir: null, groupBy: null },
    "/A": { viewMode: "columns", sortBy: null, sortDir: null, groupBy: null },
  };
  expect(resolveFolderView(views, "/a/b/c/", defaults)).toEqual({
    viewMode: "icons",
    sortBy: "size",
    sortDir: "asc",
    groupBy: "kind",
  });
  expect(resolveFolderView(views, "/a", defaults)).toEqual({ ...defaults, sortBy: "size" });
  expect(resolveFolderView(views, "/ab", defaults)).toEqual(defaults);
  expect(
    resolveFolderView({ "c:\\a": { sortBy: "size" }, "C:\\A\\B": { groupBy: "kind" } }, "C:\\A\\B\\C", defaults),
  ).toEqual({
    ...defaults,
    sortBy: "size",
    groupBy: "kind",
  });
  expect(resolveFolderView({ "/": { viewMode: "icons" } }, "/x/y", defaults).viewMode).toBe("icons");
});
