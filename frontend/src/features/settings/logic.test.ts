import { launcherEntry, newEntryId, recordStep, ruleOf, splitArgs, toggleColumn, type LauncherEdit } from "./logic";

const press = (key: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
  key,
  ctrlKey: mods.ctrl ?? false,
  altKey: mods.alt ?? false,
  shiftKey: mods.shift ?? false,
  metaKey: mods.meta ?? false,
});

test.each([
  [["size"], "size", null],
  [["size"], "type", ["size", "type"]],
  [[], "mtime", ["size", "type"]],
  [null, "attrs", ["size", "mtime", "type", "attrs"]],
  [["size", "mtime", "type"], "mtime", ["size", "type"]],
])("toggling column %o with %s gives %o", (columns, column, want) => {
  expect(toggleColumn(columns, column)).toEqual(want);
});

test.each([
  ["Ctrl+Shift+K", press("k", { ctrl: true, shift: true }), {}, { kind: "send", combo: "Ctrl+Shift+K" }],
  ["a bare letter", press("k"), {}, { kind: "ignore" }],
  ["Space with Ctrl", press(" ", { ctrl: true }), {}, { kind: "ignore" }],
  ["Shift alone", press("Shift", { shift: true }), {}, { kind: "ignore" }],
  ["Ctrl alone", press("Control", { ctrl: true }), {}, { kind: "ignore" }],
  ["Escape", press("Escape"), {}, { kind: "stop" }],
  ["F2, rename's default", press("F2"), {}, { kind: "conflict", combo: "F2", labelKey: "sc.rename" }],
  ["F2 once rename moved away", press("F2"), { rename: "Ctrl+R" }, { kind: "send", combo: "F2" }],
  [
    "an override taken by another",
    press("r", { ctrl: true }),
    { rename: "Ctrl+R" },
    { kind: "conflict", combo: "Ctrl+R", labelKey: "sc.rename" },
  ],
  ["an arrow key, by its stored name", press("ArrowUp", { alt: true }), {}, { kind: "send", combo: "Alt+Up" }],
  ["its own binding again", press("F5"), {}, { kind: "send", combo: "F5" }],
])("recording refresh: %s", (_what, key, overrides, want) => {
  expect(recordStep(key, "refresh", overrides)).toEqual(want);
});

describe("launcher entries", () => {
  const edit = (patch: Partial<LauncherEdit>): LauncherEdit => ({
    id: null,
    name: "Rec",
    program: "/bin/rec",
    args: "",
    scope: "both",
    ...patch,
  });

  test("arguments are trimmed lines without the empty ones", () => {
    expect(splitArgs("-d\n\n {dir} \n")).toEqual(["-d", "{dir}"]);
    expect(launcherEntry(edit({ name: " Rec ", program: " /bin/rec ", args: "-d\n\n {dir} " }), () => "c-x")).toEqual({
      entry: { id: "c-x", name: "Rec", program: "/bin/rec", args: ["-d", "{dir}"], scope: "both" },
    });
  });

  test("the name is checked before the program, and an edit keeps its id", () => {
    expect(launcherEntry(edit({ name: " ", program: "" }))).toEqual({ missing: "ql.nameRequired" });
    expect(launcherEntry(edit({ program: "  " }))).toEqual({ missing: "ql.programRequired" });
    expect(launcherEntry(edit({ id: "c-old" }), () => "c-new")).toMatchObject({ entry: { id: "c-old" } });
  });
});

test("rules of kinds without a value send an empty value; others send it trimmed", () => {
  expect(ruleOf({ id: null, kind: "hidden", value: "x", color: "red" }, () => "cr-1")).toEqual({
    id: "cr-1",
    kind: "hidden",
    value: "",
    color: "red",
  });
  expect(ruleOf({ id: "cr-2", kind: "path", value: " build ", color: "teal" })).toEqual({
    id: "cr-2",
    kind: "path",
    value: "build",
    color: "teal",
  });
});

test("new ids made within one millisecond still differ", () => {
  const a = newEntryId("c-", 1_700_000_000_000);
  const b = newEntryId("c-", 1_700_000_000_000);
  expect(a).toBe("c-" + (1_700_000_000_000).toString(36));
  expect(b).not.toBe(a);
  expect(b).toMatch(/^c-[0-9a-z]+$/);
});
