import { visibleWindow } from "./visibleWindow";
import { groupEntries } from "./groupEntries";
import { tilesPerRow } from "./IconsView";
import { ALL_COLUMNS, cellText, nextSort, visibleColumns } from "./cells";
import { columnSamples, fitColumns, GIVE_WAY, type ColumnNeeds } from "./columnFit";
import { formatSize, formatTime } from "../../../utils/format";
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
// Needs of the size of those measured in the window (English).
const NEEDS: ColumnNeeds = { size: 70, mtime: 125, created: 125, type: 60, ext: 55, attrs: 55 };

test.each([
  // [columns, table width, pane width, shown, widths]
  // Room to spare: 12 % of the table each, or what a column needs where that is more.
  [DEFAULTS, 1390, 1400, DEFAULTS, [166, 166, 166]],
  [DEFAULTS, 760, 770, DEFAULTS, [91, 125, 91]],
  [DEFAULTS, 540, 550, DEFAULTS, [70, 125, 64]],
  // Many columns: narrower than 12 % where the name would keep less than half, never below a need.
  [ALL_COLUMNS, 1200, 1200, ALL_COLUMNS, [87, 125, 125, 87, 87, 87]],
  // Too little room: whole columns give way, type, then the time; the size last.
  [DEFAULTS, 500, 510, ["size", "mtime"], [70, 125]],
  [DEFAULTS, 380, 390, ["size"], [70]],
  [DEFAULTS, 130, 140, [], []],
  // The order of giving way, whatever the order shown.
  [ALL_COLUMNS, 760, 770, DEFAULTS, [91, 125, 91]],
  [["attrs", "type", "ext", "size"], 380, 380, ["type", "ext", "size"], [60, 55, 70]],
  // Not laid out yet: every column at the style sheet's width.
  [DEFAULTS, 0, 0, DEFAULTS, null],
] as const)("%j in a table %i px wide, pane %i, shows %j at %j", (columns, table, pane, shown, widths) => {
  expect(fitColumns(columns, NEEDS, table, pane)).toEqual({ columns: shown, widths });
});

test("without measured needs every column shows at the style sheet's width", () => {
  expect(fitColumns(DEFAULTS, null, 400)).toEqual({ columns: DEFAULTS, widths: null });
});

test("at every width the name keeps half of the pane, each column its need, and only the fixed order gives way", () => {
  for (let table = 20; table <= 2000; table++) {
    const pane = table + (table % 2) * 10;
    for (const columns of [DEFAULTS, ALL_COLUMNS]) {
      const { columns: shown, widths } = fitColumns(columns, NEEDS, table, pane);
      const total = widths!.reduce((a, b) => a + b, 0);
      expect(table - total).toBeGreaterThanOrEqual(pane / 2);
      shown.forEach((c, i) => expect(widths![i]).toBeGreaterThanOrEqual(NEEDS[c]));
      // What is left out is a first stretch of the order, and the last column left out would not fit.
      const out = columns.filter((c) => !shown.includes(c));
      const cut = GIVE_WAY.filter((c) => columns.includes(c)).slice(0, out.length);
      expect(new Set(out)).toEqual(new Set(cut));
      if (out.length > 0) {
        const back = cut[cut.length - 1];
        const needed = [...shown, back].reduce((a, c) => a + NEEDS[c], 0);
        expect(needed).toBeGreaterThan(table - pane / 2);
      }
    }
  }
});

test("the samples measured hold the widest text of every size and time", () => {
  const samples = columnSamples("size", "en").values;
  const shape = (text: string) => text.replace(/\d/g, "0");
  const shapes = new Set(samples.map(shape));
  for (let bytes = 1; bytes < 2 ** 52; bytes = Math.ceil(bytes * 1.003)) {
    const text = formatSize(bytes);
    const unit = text.split(" ")[1];
    const widest = [...shapes].filter((s) => s.endsWith(` ${unit}`)).sort((a, b) => b.length - a.length)[0];
    // Past 1024 TB the figure grows on; such sizes are not met.
    if (!(unit === "TB" && bytes >= 1024 ** 5)) expect(widest.length).toBeGreaterThanOrEqual(text.length);
  }
  expect(columnSamples("mtime", "en").values).toContain(shape(formatTime(Date.now())));
  expect(columnSamples("size", "zh").head).toEqual(["大小 ↑", "大小 ↓"]);
  expect(columnSamples("attrs", "en")).toEqual({ head: ["Attrs"], values: ["RH"] });
});
