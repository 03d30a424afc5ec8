import { setLanguage } from "../stores/LanguageStore";
import type { UpdateState } from "../stores/UpdateMonitor";
import { errorDetail, errorText, formatSize, formatTime, typeLabel, updateStatusText } from "./format";
import { storedWord } from "../test/stubs";

afterEach(() => setLanguage("en"));

test.each([
  [0, "0 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [102399, "100.0 KB"],
  [102400, "100 KB"],
  [1048575, "1024 KB"],
  [1048576, "1.0 MB"],
  [1073741824, "1.0 GB"],
  [1024 ** 4, "1.0 TB"],
  [1024 ** 5 * 3, "3072 TB"],
])("formatSize(%d) is %s", (bytes, text) => {
  expect(formatSize(bytes)).toBe(text);
});

describe("formatTime", () => {
  test.each([0, null, undefined, Number.NaN])("%s is the absent sign", (ms) => {
    expect(formatTime(ms)).toBe("—");
  });

  test.each(["en", "zh"] as const)("local date and time, the same in %s", (lang) => {
    setLanguage(lang);
    expect(formatTime(new Date(2024, 0, 5, 7, 3).getTime())).toBe("2024-01-05 07:03");
    expect(formatTime(new Date(1999, 11, 31, 23, 59, 59).getTime())).toBe("1999-12-31 23:59");
  });
});

test.each([
  [{ name: ".gitignore", isDir: false }, "File"],
  [{ name: "archive.tar.gz", isDir: false }, "GZ"],
  [{ name: "name.", isDir: false }, "File"],
  [{ name: "Makefile", isDir: false }, "File"],
  [{ name: "a.b", isDir: true }, "Folder"],
])("typeLabel(%o) is %s", (entry, text) => {
  expect(typeLabel(entry)).toBe(text);
});

describe("errorText", () => {
  test("a code with a text of its own shows only that text", () => {
    expect(errorText("notFound", "No such file (os error 2)")).toBe(
      "Path not found — it may have been moved or deleted",
    );
    setLanguage("zh");
    expect(errorText("destExists", "x")).toBe("目标已存在同名文件");
  });

  test.each([
    ["groupFull", "a group holds at most 200 items"],
    ["intoSelf", "cannot copy a folder into itself"],
    ["title", "not a code"],
  ])("a code without one (%s) shows the generic text and the message", (code, message) => {
    expect(errorText(code, message)).toBe(`Operation failed (${message})`);
  });

  // As the back end writes a remote failure: "{code}: {text}".
  test.each([
    [
      "io",
      "io: keyring set: the keyring is locked",
      "The password could not be saved in the system keyring: the keyring is locked",
    ],
    [
      "io",
      "io: keyring get: no secret service",
      "No password is saved for this connection (system keyring: no secret service)",
    ],
    ["auth", "auth: no password saved for conn c-1", "No password is saved for this connection"],
    ["auth", "auth: no password available", "No password is saved for this connection"],
    ["auth", "auth: password rejected by server", "Authentication failed — check username/password or key"],
  ])("a remote failure %s %j reads from its message", (code, message, text) => {
    expect(errorText(code, message)).toBe(text);
  });
});

test.each([
  ["io", "io error: ambiguous name", "io error: ambiguous name"],
  ["io", "io", ""],
  ["io", "", ""],
  ["notFound", "No such file (os error 2)", ""],
  ["groupFull", "a group holds at most 200 items", ""],
  ["timeout", "directory read timed out", ""],
  ["timeout", "directory read timed out: /media/share does not answer", "/media/share does not answer"],
  ["timeout", "timeout: timed out", ""],
])("errorDetail(%s, %j) is %j", (code, message, detail) => {
  expect(errorDetail(code, message)).toBe(detail);
});

describe("updateStatusText", () => {
  const base: UpdateState = {
    phase: "idle",
    version: null,
    currentVersion: "0.1.0",
    percent: null,
    error: null,
    notes: null,
  };
  test.each<[Partial<UpdateState>, string]>([
    [{ phase: "available", version: "0.2.0" }, "Update available: 0.2.0"],
    [{ phase: "available" }, "Update available: "],
    [{ phase: "downloading", percent: 37.6 }, "Downloading update… 38%"],
    [{ phase: "downloading" }, "Downloading update… 0%"],
    [{ phase: "ready" }, "Update ready"],
    [{ phase: "error", error: "signature mismatch" }, "Update failed (signature mismatch)"],
    [{ phase: "idle" }, ""],
    [{ phase: storedWord("unknown") }, ""],
  ])("%o", (patch, text) => {
    expect(updateStatusText({ ...base, ...patch })).toBe(text);
  });

  test("no state", () => expect(updateStatusText(null)).toBe(""));
});
