import { visibleWindow } from "./visibleWindow";
import { groupEntries } from "./groupEntries";
import { tilesPerRow } from "./IconsView";
import { cellText, nextSort, visibleColumns } from "./cells";
import type { Entry } from "../../../api/types";

const entry = (name: string, patch: Partial<Entry> = {}): Entry => ({
  name,
  path: `/d/${name}`,
  isDir: false,
  isHidden: false,
  readonly: false,
  createdMs: 0,
  size: 0,
  mtimeMs: 0,
  ...patch,
});

test.each([
  [{ count: 100, rowHeight: 30, scrollTop: 300, viewportHeight: 150, overscan: 8 }, [2, 23, 60, 2310, 3000]],
  [{ count: 0, rowHeight: 30, scrollTop: 300, viewportHeight: 150, overscan: 8 }, [0, 0, 0, 0, 0]],
  [{ count: 10, rowHeight: 0, scrollTop: 0, viewportHeight: 150, overscan: 8 }, [0, 0, 0, 0, 0]],
  [{ count: 100, rowHeight: 30, scrollTop: -50, viewportHeight: 90 }, [0, 3, 0, 2910, 3000]],
  [{ count: 100, rowHeight: 30, scrollTop: 2990, viewportHeight: 150, overscan: -4 }, [99, 100, 2970, 0, 3000]],
])("visibleWindow %o", (input, [start, end, padTop, padBottom, totalHeight]) => {
  expect(visibleWindow(input)).toEqual({ start, end, padTop, padBottom, totalHeight });
});

test.each([
  [240, 2],
  [100, 1],
  [16 + 110 * 5, 5],
])("a list area %i px wide holds %i tiles per row", (width, tiles) => {
  expect(tilesPerRow(width)).toBe(tiles);
});

const labels = (groups: { label: string; items: Entry[] }[]) => groups.map((g) => [g.label, g.items.map((e) => e.name)]);

test("extension groups are sorted by label, with files without extension last", () => {
  const groups = groupEntries([entry("a.TXT"), entry("b"), entry(".profile"), entry("c.jpg"), entry("d.txt")], "ext");
  expect(labels(groups)).toEqual([
    ["JPG 文件", ["c.jpg"]],
    ["TXT 文件", ["a.TXT", "d.txt"]],
    ["无扩展名", ["b", ".profile"]],
  ]);
});

test("kind groups follow the kind order and look at extensions only for files", () => {
  const groups = groupEntries(
    [entry("Makefile"), entry("x.png", { isDir: true }), entry("song.MP3"), entry("a.png"), entry("main.rs")],
    "kind",
  );
  expect(labels(groups)).toEqual([
    ["文件夹", ["x.png"]],
    ["图片", ["a.png"]],
    ["音频", ["song.MP3"]],
    ["代码", ["main.rs"]],
    ["其他文件", ["Makefile"]],
  ]);
});

test("date buckets count whole days back from local midnight", () => {
  const now = new Date(2024, 5, 15, 14, 0).getTime();
  const midnight = new Date(2024, 5, 15).getTime();
  const day = 86_400_000;
  const groups = groupEntries(
    [
      entry("never", { mtimeMs: 0 }),
      entry("late-yesterday", { mtimeMs: midnight - 60_000 }),
      entry("six-days", { mtimeMs: midnight - 6 * day }),
      entry("seven-days", { mtimeMs: midnight - 7 * day }),
      entry("future", { mtimeMs: now + day }),
      entry("old", { mtimeMs: midnight - 31 * day }),
    ],
    "date",
    now,
  );
  expect(labels(groups)).toEqual([
    ["今天", ["future"]],
    ["昨天", ["late-yesterday"]],
    ["本周", ["six-days"]],
    ["本月", ["seven-days"]],
    ["更早", ["never", "old"]],
  ]);
});

test("no grouping, or an unknown one, gives no groups", () => {
  expect(groupEntries([entry("a")], "none")).toEqual([]);
  expect(groupEntries([entry("a")], "colour")).toEqual([]);
});

test("a header click sorts the other way on the current key, else ascending", () => {
  expect(nextSort("size", "size", "asc")).toEqual({ sortBy: "size", sortDir: "desc" });
  expect(nextSort("size", "size", "desc")).toEqual({ sortBy: "size", sortDir: "asc" });
  expect(nextSort("size", "name", "desc")).toEqual({ sortBy: "size", sortDir: "asc" });
});

test("cells and visible columns", () => {
  expect(visibleColumns([])).toEqual(["size", "mtime", "type"]);
  expect(visibleColumns(["attrs", "bogus", "ext"])).toEqual(["attrs", "ext"]);
  const file = entry("notes.tar.gz", { readonly: true, isHidden: true, size: 2048 });
  expect([cellText(file, "ext"), cellText(file, "attrs"), cellText(file, "size"), cellText(file, "created")]).toEqual([
    "GZ", "RH", "2.0 KB", "—",
  ]);
  expect([cellText(entry(".bashrc"), "ext"), cellText(entry("dir", { isDir: true, size: 9 }), "size")]).toEqual(["", ""]);
});
