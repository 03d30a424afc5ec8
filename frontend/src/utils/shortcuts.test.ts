import { actionForCombo, comboFromEvent, effectiveShortcuts, ignoresAppKeys, type KeyPress } from "./shortcuts";

const press = (key: string, mods: string = ""): KeyPress => ({
  key,
  ctrlKey: mods.includes("c"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
  metaKey: mods.includes("m"),
});

test.each<[KeyPress, string | null]>([
  [press("Shift", "s"), null],
  [press("Control", "c"), null],
  [press(" "), null],
  [press(" ", "cs"), null],
  [press("k", "cs"), "Ctrl+Shift+K"],
  [press("K", "sacm"), "Ctrl+Alt+Shift+Meta+K"],
  [press("k"), null],
  [press("7"), null],
  [press("K", "s"), "Shift+K"],
  [press("F5"), "F5"],
  [press("F24"), "F24"],
  [press("F2", "a"), "Alt+F2"],
  [press("Backspace"), "Backspace"],
  [press("ArrowUp"), "Up"],
  [press("ArrowUp", "c"), "Ctrl+Up"],
  [press("ArrowDown", "a"), "Alt+Down"],
  [press("ArrowLeft", "s"), "Shift+Left"],
  [press("ArrowRight", "cm"), "Ctrl+Meta+Right"],
  [press("ä", "c"), "Ctrl+Ä"],
])("comboFromEvent %o is %s", (e, combo) => {
  expect(comboFromEvent(e)).toBe(combo);
});

describe("effectiveShortcuts", () => {
  test("overrides replace defaults for the seven actions only", () => {
    const b = effectiveShortcuts({ rename: "Ctrl+R", launch: "Ctrl+L", copy: 3 });
    expect(b).toEqual({
      rename: "Ctrl+R",
      refresh: "F5",
      goUp: "Backspace",
      copy: "Ctrl+C",
      cut: "Ctrl+X",
      paste: "Ctrl+V",
      selectAll: "Ctrl+A",
    });
    expect(actionForCombo(b, "F2")).toBeNull();
    expect(actionForCombo(b, "Ctrl+R")).toBe("rename");
  });

  test("an arrow key pressed matches the combination stored with its short name", () => {
    const b = effectiveShortcuts({ goUp: "Alt+Up", refresh: "Ctrl+Right" });
    expect(actionForCombo(b, comboFromEvent(press("ArrowUp", "a"))!)).toBe("goUp");
    expect(actionForCombo(b, comboFromEvent(press("ArrowRight", "c"))!)).toBe("refresh");
  });

  test("when two actions share a combination the later one wins", () => {
    expect(actionForCombo(effectiveShortcuts({ rename: "Ctrl+V" }), "Ctrl+V")).toBe("paste");
    expect(actionForCombo(effectiveShortcuts(null), "F5")).toBe("refresh");
  });
});

describe("keys typed into fields or dialogs are left alone", () => {
  afterEach(() => document.body.replaceChildren());

  test.each([
    ["<input>", true],
    ['<input type="checkbox">', true],
    ["<textarea></textarea>", true],
    ["<select></select>", true],
    ['<div contenteditable="true"><span>x</span></div>', true],
    ['<div contenteditable="false"><span>x</span></div>', false],
    ['<div tabindex="0"></div>', false],
    ["<button>b</button>", false],
  ])("%s: %s", (html, ignored) => {
    document.body.innerHTML = html;
    const el = document.body.firstElementChild!;
    expect(ignoresAppKeys({ target: el.querySelector("span") ?? el })).toBe(ignored);
  });

  test("any key while a modal dialog is open", () => {
    document.body.innerHTML = '<div tabindex="0"></div><dialog open></dialog>';
    expect(ignoresAppKeys({ target: document.body.firstElementChild })).toBe(true);
    expect(ignoresAppKeys({ target: window })).toBe(true);
  });
});
