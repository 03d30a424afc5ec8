import { matchColorRule, type ColorRule, type ColorableEntry } from "./colorRules";

const file = (path: string, extra: Partial<ColorableEntry> = {}): ColorableEntry => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir: false,
  ...extra,
});
const rule = (kind: string, value: string, color: string): ColorRule => ({ kind, value, color });

test.each<[string, ColorableEntry, ColorRule[], string | null]>([
  [
    "ext value is trimmed, undotted and case-blind",
    file("/w/notes.txt"),
    [rule("ext", ".TXT ", "blue")],
    "var(--c-blue)",
  ],
  ["ext never matches a folder", file("/w/archive.txt", { isDir: true }), [rule("ext", "txt", "blue")], null],
  ["a leading dot is no extension", file("/w/.txt"), [rule("ext", "txt", "blue")], null],
  ["ext takes the last dot", file("/w/a.tar.gz"), [rule("ext", "gz", "green")], "var(--c-green)"],
  ["path is a case-blind substring", file("/home/WORK/a.md"), [rule("path", "Work", "red")], "var(--c-red)"],
  ["hidden", file("/w/.env", { isHidden: true }), [rule("hidden", "", "teal")], "var(--c-teal)"],
  ["readonly", file("/w/a", { readonly: true }), [rule("readonly", "", "amber")], "var(--c-amber)"],
  [
    "first match wins",
    file("/srv/build/a.txt"),
    [rule("path", "build", "red"), rule("ext", "txt", "blue")],
    "var(--c-red)",
  ],
  [
    "unknown kinds never match",
    file("/w/a.txt"),
    [rule("size", "txt", "red"), rule("ext", "txt", "pink")],
    "var(--c-pink)",
  ],
  ["an unknown colour is used as written", file("/w/a.log"), [rule("ext", "log", "#ff00aa")], "#ff00aa"],
  ["no rules", file("/w/a.log"), [], null],
])("%s", (_, entry, rules, colour) => {
  expect(matchColorRule(entry, rules)).toBe(colour);
});
