import { completionCandidates, PathEditor, splitTypedPath, type CompletionEntry } from "./completion";

test.each([
  ["C:\\Win", "C:\\", "Win"],
  ["C:\\Windows\\", "C:\\Windows\\", ""],
  ["/home/u/Doc  ", "/home/u/", "Doc"],
  ["/", "/", ""],
  ["sftp://host/a/b", "sftp://host/a/", "b"],
  ["a/b\\c", "a/b\\", "c"],
  ["plain", "", "plain"],
  ["", "", ""],
])("splitTypedPath(%j) gives dir %j and partial %j", (text, dir, partial) => {
  expect(splitTypedPath(text)).toEqual({ dir, partial });
});

const d = (name: string): CompletionEntry => ({ name, isDir: true });
const f = (name: string): CompletionEntry => ({ name, isDir: false });

test("candidates begin with the partial ignoring case, folders first, by name, at most eight", () => {
  const all = [f("win.ini"), d("Windows"), d("WinSxS"), f("Winamp.exe"), d("Users")];
  expect(completionCandidates(all, "WIN").map((e) => e.name)).toEqual(["Windows", "WinSxS", "win.ini", "Winamp.exe"]);
  const many = Array.from({ length: 12 }, (_, i) => f(`f${String(i).padStart(2, "0")}`));
  expect(completionCandidates(many, "").map((e) => e.name)).toEqual(many.slice(0, 8).map((e) => e.name));
  expect(completionCandidates(all, "x")).toEqual([]);
});

describe("path editor", () => {
  const drive = [d("Windows"), d("Users"), d("Program Files"), f("pagefile.sys"), f("win.log")];

  /** An editor over a lister whose answers the test releases, in any order. */
  function editor() {
    const asked: { dir: string; answer(entries: readonly CompletionEntry[]): void; fail(): void }[] = [];
    const e = new PathEditor(
      (dir) =>
        new Promise((resolve, reject) => asked.push({ dir, answer: resolve, fail: () => reject(new Error("gone")) })),
    );
    const shown = () => e.candidates().items.map((c) => c.name);
    return { e, asked, shown };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  test("the folder is listed once as its name is typed; Tab completes and then walks the same listing", async () => {
    const { e, asked, shown } = editor();
    e.begin("C:\\");
    expect(asked).toEqual([]);
    e.change("C:\\Win");
    e.change("C:\\Wind");
    expect(asked.map((a) => a.dir)).toEqual(["C:\\"]);
    asked[0].answer(drive);
    await flush();
    expect(shown()).toEqual(["Windows"]);

    expect(e.complete()).toBe(true);
    expect(e.get().text).toBe("C:\\Windows\\");
    expect(shown()).toEqual(["Program Files", "Users", "Windows", "pagefile.sys", "win.log"]);
    e.complete();
    expect(e.get().text).toBe("C:\\Program Files\\");
    e.complete();
    expect(e.get().text).toBe("C:\\Users\\");
    expect(asked).toHaveLength(1);

    // Typing on lists the completed folder.
    e.change("C:\\Users\\a");
    expect(asked.map((a) => a.dir)).toEqual(["C:\\", "C:\\Users\\"]);
  });

  test("arrows move the highlight with wrapping; a mouse pick sets the text with the folder's separator", async () => {
    const { e, asked } = editor();
    e.change("/srv/p");
    asked[0].answer([d("pub"), f("pad.txt"), d("priv")]);
    await flush();
    expect(e.candidates()).toEqual({ items: [d("priv"), d("pub"), f("pad.txt")], highlighted: 0 });
    e.move(-1);
    expect(e.candidates().highlighted).toBe(2);
    e.move(1);
    e.move(1);
    expect(e.candidates().highlighted).toBe(1);
    e.pick(0);
    expect(e.get().text).toBe("/srv/priv/");
    expect(e.candidates().highlighted).toBe(0);
    e.pick(2);
    expect(e.get().text).toBe("/srv/pad.txt");
  });

  test("only the latest listing counts, and a failed latest one offers nothing", async () => {
    const { e, asked, shown } = editor();
    e.change("/a/");
    e.change("/b/");
    asked[1].answer([f("from-b")]);
    asked[0].answer([f("from-a")]);
    await flush();
    expect(shown()).toEqual(["from-b"]);
    expect(e.get().completion?.dir).toBe("/b/");

    e.change("/c/");
    e.change("/d/");
    asked[3].fail();
    asked[2].answer([f("from-c")]);
    await flush();
    expect(e.get().completion).toBeNull();
    expect(e.candidates().items).toEqual([]);
  });

  test("each new edit lists its folder again, and no keys act without candidates", async () => {
    const { e, asked } = editor();
    e.begin("/home/");
    e.change("/home/u");
    e.end();
    asked[0].answer([d("u")]);
    await flush();
    expect(e.get().completion).toBeNull();
    expect(e.complete()).toBe(false);
    expect(e.move(1)).toBe(false);
    e.begin("/home/");
    e.change("/home/u");
    expect(asked.map((a) => a.dir)).toEqual(["/home/", "/home/"]);
  });
});
