import { crumbLead, crumbsLeftOut, crumbsShown } from "./crumbFit";
import { splitCrumbs } from "../../utils/paths";
import { buildPhoneticIndex } from "./phonetic";
import { scrollTargetFor, typeAheadStep, TYPE_AHEAD_IDLE, type TypeAheadState } from "./typeAhead";

describe("type-ahead", () => {
  const pinyin: Record<string, string> = { 北: "bei", 京: "jing", 南: "nan" };
  const plain = buildPhoneticIndex(["apple", "Apricot", "banana"], null);
  const typed = (keys: [string, number][], from = -1, index = plain) => {
    let state: TypeAheadState = TYPE_AHEAD_IDLE;
    const picked: (number | null)[] = [];
    for (const [key, at] of keys) {
      const step = typeAheadStep(state, key, at, index, from);
      state = step.state;
      if (step.index !== null) from = step.index;
      picked.push(step.index);
    }
    return picked;
  };

  test("a growing query searches on after the current entry", () => {
    expect(
      typed([
        ["a", 5000],
        ["p", 5500],
      ]),
    ).toEqual([0, 1]);
  });

  test("repeating one letter steps through the entries that begin with it", () => {
    expect(
      typed([
        ["a", 5000],
        ["a", 5100],
        ["a", 5200],
      ]),
    ).toEqual([0, 1, 0]);
  });

  test("a pause starts a new query, and a letter that fits nothing moves nothing", () => {
    expect(
      typed([
        ["a", 5000],
        ["b", 7000],
      ]),
    ).toEqual([0, 2]);
    expect(
      typed([
        ["b", 5000],
        ["z", 5100],
      ]),
    ).toEqual([2, null]);
    expect(
      typed([
        ["a", 5000],
        ["b", 5100],
      ]),
    ).toEqual([0, 2]);
  });

  test("Chinese names match by their pinyin and its initials once the index has them", () => {
    const names = ["bar", "北京", "南京"];
    const index = buildPhoneticIndex(names, (ch) => pinyin[ch] ?? "");
    expect(
      typed(
        [
          ["b", 5000],
          ["j", 5100],
        ],
        -1,
        index,
      ),
    ).toEqual([0, 1]);
    expect(
      typed(
        [
          ["b", 5000],
          ["e", 5100],
          ["i", 5200],
        ],
        0,
        index,
      ),
    ).toEqual([1, 1, 1]);
    expect(
      typed(
        [
          ["n", 5000],
          ["j", 5100],
        ],
        -1,
        index,
      ),
    ).toEqual([2, 2]);
    // Without the converter only the characters themselves match.
    const bare = buildPhoneticIndex(names, null);
    expect(
      typed(
        [
          ["b", 5000],
          ["j", 5100],
        ],
        -1,
        bare,
      ),
    ).toEqual([0, null]);
    expect(typed([["北", 5000]], -1, bare)).toEqual([1]);
  });
});

test.each([
  [10, "details", 1, 150, 0, 180],
  [2, "details", 1, 150, 90, 60],
  [3, "details", 1, 150, 0, null],
  [5, "icons", 2, 200, 0, 88],
  [5, "icons", 2, 200, 300, 192],
] as const)("scrollTargetFor(%i, %s, %i, %i, %i) is %s", (index, mode, perRow, height, top, want) => {
  expect(scrollTargetFor(index, mode, perRow, height, top)).toBe(want);
});

describe("crumbs in a narrow bar", () => {
  // Root "/" 16 wide, a stand-in 18 wide; "home", "user", "projects", "corvane" after it.
  const widths = [16, 40, 36, 60, 56];
  test.each([
    ["everything fits", 208, 0],
    ["one pixel short folds the first middle folder", 207, 1],
    ["the folders nearest the current one stay longest", 185, 2],
    ["the root, the stand-in and the current folder at the least", 149, 3],
    ["even with no room for the current folder whole", 40, 3],
  ])("%s", (_, room, leftOut) => {
    expect(crumbsLeftOut(widths, 18, room)).toBe(leftOut);
  });

  test.each([
    ["the root where it fits with the stand-in and the current folder", widths, 90, "root"],
    ["the stand-in alone where the current folder then fits whole", widths, 89, "fold"],
    ["the current folder alone where only it fits whole", widths, 73, "none"],
    ["the current folder alone, cut at its end, where it is wider than the bar", widths, 55, "none"],
    ["two crumbs never take a stand-in", [16, 60], 70, "none"],
    ["one crumb stands as it is", [120], 50, "root"],
  ] as const)("%s", (_, w, room, lead) => {
    expect(crumbLead(w, 18, room)).toBe(lead);
  });

  // Each crumb as the bar draws it: 6 px of separator (none after the root "/"), 10 px of
  // padding, 7 px a letter and 13 px a wide character; the stand-in 23 px.
  const drawnWidth = (label: string, i: number, labels: string[]) =>
    (i === 0 || labels[i - 1] === "/" ? 0 : 6) + 10 + [...label].reduce((w, c) => w + (c > "\u2e80" ? 13 : 7), 0);
  const shownIn = (path: string, room: number) => {
    const labels = splitCrumbs(path).map((c) => c.label);
    const widths = labels.map((l, i) => drawnWidth(l, i, labels));
    const shown = crumbsShown(labels.length, crumbsLeftOut(widths, 23, room), crumbLead(widths, 23, room));
    return shown.map((s) => ("crumb" in s ? labels[s.crumb] : "…")).join(" ");
  };
  const deep = "/home/user/work/files/Documents/Projects";
  test.each([
    [deep, 400, "/ home user work files Documents Projects"],
    [deep, 300, "/ … work files Documents Projects"],
    [deep, 241, "/ … Documents Projects"],
    [deep, 112, "/ … Projects"],
    // The stand-in and the current folder need 95 px: half a pixel short, the name shows alone.
    [deep, 95, "… Projects"],
    [deep, 94.5, "Projects"],
    [deep, 66, "Projects"],
    [deep, 40, "Projects"],
    ["/home/user/项目资料（内部）", 150, "… 项目资料（内部）"],
    ["/home/user/项目资料（内部）", 120, "项目资料（内部）"],
    ["/home/user/项目资料（内部）", 90, "项目资料（内部）"],
    ["/项目资料（内部）", 90, "项目资料（内部）"],
    ["/", 10, "/"],
    ["C:\\Users\\me\\Projects", 95, "… Projects"],
    ["sftp://host/srv/www/site", 70, "… site"],
  ])("%s in %f px shows %s", (path, room, want) => {
    expect(shownIn(path, room)).toBe(want);
  });

  test("the root and the current folder alone are never folded", () => {
    expect(crumbsLeftOut([16, 200], 18, 50)).toBe(0);
    expect(crumbsLeftOut([120], 18, 50)).toBe(0);
    expect(crumbsLeftOut([], 18, 50)).toBe(0);
  });
});
