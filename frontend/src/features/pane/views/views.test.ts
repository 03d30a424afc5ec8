import { visibleWindow } from "./visibleWindow";
import { groupEntries } from "./groupEntries";
import { tilesPerRow } from "./IconsView";
import { cellText, fitColumns, MIN_COLUMN_WIDTH, nextSort, visibleColumns } from "./cells";
import type { DetailColumn } from "../../../i18n/fixedTexts";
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

const labels = (groups: { label: string; items: Entry[] }[]) =>
  groups.map((g) => [g.label, g.items.map((e) => e.name)]);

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
    "GZ",
    "RH",
    "2.0 KB",
    "—",
  ]);
  expect([cellText(entry(".bashrc"), "ext"), cellText(entry("dir", { isDir: true, size: 9 }), "size")]).toEqual([
    "",
    "",
  ]);
});

const DEFAULTS: DetailColumn[] = ["size", "mtime", "type"];
const ALL: DetailColumn[] = ["size", "mtime", "created", "type", "ext", "attrs"];

test.each([
  // 12 % each where that leaves the name its half.
  [DEFAULTS, 750, DEFAULTS, null],
  [DEFAULTS, 370, DEFAULTS, null],
  // Too narrow for 12 % to show anything: the minimum, then giving way from the end of the order.
  [DEFAULTS, 300, DEFAULTS, 40],
  [DEFAULTS, 210, ["size", "mtime"], 40],
  [DEFAULTS, 100, ["size"], 40],
  [DEFAULTS, 80, [], null],
  // Many columns narrow below 12 % first, and give way in the fixed order.
  [ALL, 1000, ALL, 82],
  [ALL, 370, ["size", "mtime", "created", "type"], null],
  [["type", "attrs", "size", "ext"], 200, ["type", "size"], 40],
  // Not laid out yet: every column, at the style sheet's width.
  [DEFAULTS, 0, DEFAULTS, null],
] as const)("%j in a table %i px wide shows %j at %s px", (columns, width, shown, each) => {
  expect(fitColumns(columns, width)).toEqual({ columns: shown, width: each });
});

test("the name keeps half of the pane and a shown column its minimum at every width", () => {
  for (let width = 20; width <= 2000; width++) {
    for (const columns of [DEFAULTS, ALL]) {
      const fit = fitColumns(columns, width);
      const each = fit.width ?? 0.12 * width;
      // The pane is the table and a 10 px scrollbar at most.
      expect(width - fit.columns.length * each).toBeGreaterThanOrEqual((width + 10) / 2 - 0.001);
      if (fit.columns.length > 0) expect(each).toBeGreaterThanOrEqual(MIN_COLUMN_WIDTH - 1);
    }
  }
});
