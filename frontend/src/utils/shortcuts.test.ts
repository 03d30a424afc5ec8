import { press } from "../test/stubs";
import { comboFromEvent, ignoresAppKeys, type KeyPress } from "./shortcuts";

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
