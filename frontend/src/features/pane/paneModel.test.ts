import { FakeBackend } from "../../test/fakeBackend";
import { ClipboardStore } from "../../stores/ClipboardStore";
import { DEFAULT_PREFS } from "../../stores/defaultPrefs";
import { PaneModel, type Modifiers, type PaneEnv } from "./paneModel";
import { translate } from "../../i18n/translate";

afterEach(() => ClipboardStore.clear());

/** Lets every answer of the fake back end, and what the model does with it, run to its end. */
async function flush(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0));
}

function paneOn(env: Partial<PaneEnv> = {}) {
  const notes: string[] = [];
  const model = new PaneModel(() => ({ prefs: DEFAULT_PREFS, folderViews: {}, onNote: (t) => notes.push(t), ...env }));
  return { model, notes };
}

async function opened(path: string, env: Partial<PaneEnv> = {}) {
  const pane = paneOn(env);
  await pane.model.load(path, false, true);
  return pane;
}

const shownNames = (m: PaneModel) => m.derived().shown.map((e) => e.name);
const selectedNames = (m: PaneModel) => m.get().selection.map((p) => p.slice(p.lastIndexOf("/") + 1));
const NONE: Modifiers = { shift: false, ctrl: false };
const SHIFT: Modifiers = { shift: true, ctrl: false };
const CTRL: Modifiers = { shift: false, ctrl: true };

describe("selection", () => {
  // The folder lists a, ab, ac, b, c; the filter "a" shows a, ab, ac.
  const cases: { name: string; filter?: string; clicks: [string, Modifiers][]; selected: string[]; anchor: number }[] =
    [
      { name: "a plain click", clicks: [["b", NONE]], selected: ["b"], anchor: 3 },
      {
        name: "a shift range downwards",
        clicks: [
          ["ab", NONE],
          ["b", SHIFT],
        ],
        selected: ["ab", "ac", "b"],
        anchor: 1,
      },
      {
        name: "a shift range upwards keeps the anchor",
        clicks: [
          ["c", NONE],
          ["ac", SHIFT],
        ],
        selected: ["ac", "b", "c"],
        anchor: 4,
      },
      {
        name: "ctrl adds in click order",
        clicks: [
          ["c", NONE],
          ["a", CTRL],
        ],
        selected: ["c", "a"],
        anchor: 0,
      },
      {
        name: "ctrl removes",
        clicks: [
          ["c", NONE],
          ["a", CTRL],
          ["c", CTRL],
        ],
        selected: ["a"],
        anchor: 4,
      },
      { name: "shift without an anchor is a plain click", clicks: [["b", SHIFT]], selected: ["b"], anchor: 3 },
      {
        name: "shift ranges from the last ctrl click",
        clicks: [
          ["a", NONE],
          ["b", CTRL],
          ["c", SHIFT],
        ],
        selected: ["b", "c"],
        anchor: 3,
      },
      {
        name: "a range covers only what the filter shows",
        filter: "A",
        clicks: [
          ["a", NONE],
          ["ac", SHIFT],
        ],
        selected: ["a", "ab", "ac"],
        anchor: 0,
      },
    ];
  test.each(cases)("$name", async ({ filter, clicks, selected, anchor }) => {
    new FakeBackend().add("/s/a", "/s/ab", "/s/ac", "/s/b", "/s/c");
    const { model } = await opened("/s");
    if (filter) model.setFilter(filter);
    for (const [name, mods] of clicks) {
      const index = shownNames(model).indexOf(name);
      model.select(`/s/${name}`, index, mods);
    }
    expect(selectedNames(model)).toEqual(selected);
    expect(model.get().anchor).toBe(anchor);
  });

  test("select all and copy take the shown entries in listing order, whatever the selection order", async () => {
    new FakeBackend().add("/s/a", "/s/ab", "/s/b");
    const { model, notes } = await opened("/s");
    model.select("/s/b", 2, NONE);
    model.select("/s/a", 0, CTRL);
    model.copyToClipboard("cut");
    expect(ClipboardStore.get()).toEqual({
      mode: "cut",
      items: [
        { path: "/s/a", name: "a", isDir: false },
        { path: "/s/b", name: "b", isDir: false },
      ],
    });
    model.setFilter("a");
    model.selectAll();
    expect(selectedNames(model)).toEqual(["a", "ab"]);
    expect(notes).toEqual(["Cut 2 item(s)"]);
  });
});

test("history: each navigation goes on the back stack, back and forward trade places, a new navigation drops forward", async () => {
  new FakeBackend().add("/a/", "/b/", "/c/", "/d/");
  const { model } = await opened("/a");
  const steps: [() => void, string, string[], string[]][] = [
    [() => model.navigate("/b"), "/b", ["/a"], []],
    [() => model.navigate("/c"), "/c", ["/a", "/b"], []],
    [() => model.back(), "/b", ["/a"], ["/c"]],
    [() => model.back(), "/a", [], ["/c", "/b"]],
    [() => model.back(), "/a", [], ["/c", "/b"]],
    [() => model.forward(), "/b", ["/a"], ["/c"]],
    [() => model.refresh(), "/b", ["/a"], ["/c"]],
    [() => model.navigate("/d"), "/d", ["/a", "/b"], []],
  ];
  for (const [step, folder, back, forward] of steps) {
    step();
    await flush();
    expect([model.get().folder, model.get().back, model.get().forward]).toEqual([folder, back, forward]);
  }
});

test("a quiet reload keeps the scroll epoch and the selection of what is left; a loud one starts afresh", async () => {
  const backend = new FakeBackend().add("/q/a", "/q/b", "/q/c");
  const { model } = await opened("/q");
  model.select("/q/a", 0, NONE);
  model.select("/q/c", 2, CTRL);
  const epoch = model.get().scrollEpoch;
  backend.files.delete("/q/c");
  model.reloadQuiet();
  await flush();
  expect([shownNames(model), selectedNames(model), model.get().scrollEpoch]).toEqual([["a", "b"], ["a"], epoch]);
  model.refresh();
  await flush();
  expect([selectedNames(model), model.get().scrollEpoch]).toEqual([[], epoch + 1]);
});

describe("derived values", () => {
  test("the filter is trimmed and matches names in any case; the shown entries keep their identity until it changes", async () => {
    new FakeBackend().add("/f/Alpha.txt", "/f/beta.TXT", "/f/gamma.md");
    const { model } = await opened("/f");
    const all = model.derived().shown;
    model.toggleGroup("kind");
    model.select("/f/gamma.md", 2, NONE);
    expect(model.derived().shown).toBe(all);
    const cases: [string, string[]][] = [
      ["  txt ", ["Alpha.txt", "beta.TXT"]],
      ["ALPHA", ["Alpha.txt"]],
      ["   ", ["Alpha.txt", "beta.TXT", "gamma.md"]],
      ["zeta", []],
    ];
    for (const [filter, names] of cases) {
      model.setFilter(filter);
      expect(shownNames(model)).toEqual(names);
    }
  });

  test("in the columns view the pane works in the last open column, and a new pane folder starts the trail again", async () => {
    new FakeBackend().add("/h/docs/inner.txt", "/h/a.txt", "/k/x.txt");
    const prefs = { ...DEFAULT_PREFS, viewMode: "columns" as const };
    const { model } = await opened("/h", { prefs });
    expect([model.derived().trail, model.derived().workingFolder]).toEqual([["/h"], "/h"]);
    model.openColumn(0, "/h/docs");
    await flush();
    expect([model.derived().trail, model.derived().workingFolder, shownNames(model)]).toEqual([
      ["/h", "/h/docs"],
      "/h/docs",
      ["inner.txt"],
    ]);
    model.cutTrail(0);
    expect([model.derived().workingFolder, model.get().selection]).toEqual(["/h", []]);
    model.openColumn(0, "/h/docs");
    await flush();
    await model.load("/k", false, true);
    expect([model.derived().trail, shownNames(model)]).toEqual([["/k"], ["x.txt"]]);
  });

  test("a column whose listing fails shows the failure as the pane's error, when it opens and when it is listed again", async () => {
    const backend = new FakeBackend().add("/h/docs/inner.txt", "/h/a.txt");
    const prefs = { ...DEFAULT_PREFS, viewMode: "columns" as const };
    const { model } = await opened("/h", { prefs });
    model.openColumn(0, "/h/gone");
    await flush();
    expect([model.get().error?.code, model.get().error?.path]).toEqual(["notFound", "/h/gone"]);
    model.dismissError();

    model.openColumn(0, "/h/docs");
    await flush();
    // The column's folder goes away while an entry of it is renamed.
    backend.override("rename_cmd", () => {
      for (const path of [...backend.files.keys()]) if (path.startsWith("/h/docs")) backend.files.delete(path);
      return "/h/docs/renamed.txt";
    });
    model.startRename("/h/docs/inner.txt", "renamed.txt");
    await model.commitRename();
    await flush();
    expect([model.get().error?.code, model.get().error?.path]).toEqual(["notFound", "/h/docs"]);
  });
});

test("the rename key: nothing for no selection, in place for one entry, the batch dialog in listing order for several", async () => {
  new FakeBackend().add("/r/a", "/r/b", "/r/c");
  const { model } = await opened("/r");
  model.renameSelection();
  expect([model.get().rename, model.get().batch]).toEqual([null, null]);
  model.select("/r/b", 1, NONE);
  model.renameSelection();
  expect(model.get().rename).toEqual({ path: "/r/b", text: "b" });
  model.cancelRename();
  model.select("/r/c", 2, NONE);
  model.select("/r/a", 0, CTRL);
  model.renameSelection();
  expect(model.get().batch?.map((i) => i.name)).toEqual(["a", "c"]);
  expect(model.get().rename).toBeNull();
});

test("a place opens as a folder, a file shows its folder with it selected, and a missing path shows its failure", async () => {
  new FakeBackend().add("/p/sub/", "/p/file.txt");
  const cases: [string, string, string[], string | null, string[]][] = [
    ["/p/sub", "/p/sub", [], null, []],
    // The look at a file as a folder is no failure to note.
    ["/p/file.txt", "/p", ["file.txt"], null, []],
    ["/p/gone.txt", "", [], "/p/gone.txt", [translate("err.notFound")]],
  ];
  for (const [place, folder, selected, failed, noted] of cases) {
    const { model, notes } = paneOn();
    await model.openPlace(place);
    expect([model.get().folder, selectedNames(model), model.get().error?.path ?? null, notes]).toEqual([
      folder,
      selected,
      failed,
      noted,
    ]);
  }
});

test("every listing tells the workspace its folder, a failure tells nothing, and a disposed pane drops the answer on its way", async () => {
  const backend = new FakeBackend().add("/a/", "/b/");
  const told: string[] = [];
  const { model } = await opened("/a", { onFolder: (folder) => told.push(folder) });
  model.reloadQuiet();
  await flush();
  model.navigate("/gone");
  await flush();
  backend.hold("list_dir_cmd");
  model.navigate("/b");
  await flush();
  model.dispose();
  backend.held[0].release();
  await flush();
  expect([told, model.get().folder]).toEqual([["/a", "/a"], "/a"]);
});

describe("a late answer to an older request of the pane is dropped", () => {
  test("Up, then another folder before the parent is known: the pane shows the other folder", async () => {
    const backend = new FakeBackend().add("/h/docs/inner.txt", "/h/a.txt");
    const { model } = await opened("/h/docs");
    backend.hold("parent_dir_cmd");
    const up = model.goUp();
    await model.load("/h/docs", false, true);
    backend.held[0].release();
    await up;
    await flush();
    expect([model.get().folder, shownNames(model)]).toEqual(["/h/docs", ["inner.txt"]]);
  });

  test("a column opened twice shows the answer to its latest listing, whichever comes last", async () => {
    const backend = new FakeBackend().add("/h/docs/old.txt", "/h/a.txt");
    const prefs = { ...DEFAULT_PREFS, viewMode: "columns" as const };
    const { model } = await opened("/h", { prefs });
    backend.hold("list_dir_cmd");
    model.openColumn(0, "/h/docs");
    model.openColumn(0, "/h/docs");
    await flush();
    expect(backend.held.length).toBe(2);
    // The newer answer comes first and lists the new file; the older one comes last.
    backend.add("/h/docs/new.txt");
    backend.held[1].release();
    await flush();
    backend.files.delete("/h/docs/new.txt");
    backend.held[0].release();
    await flush();
    expect(model.columnListing("/h/docs")?.entries.map((e) => e.name)).toEqual(["new.txt", "old.txt"]);
  });

  test("a file that fails to open after the pane went elsewhere shows no card there", async () => {
    const backend = new FakeBackend().add("/h/a.txt", "/k/x.txt");
    const { model } = await opened("/h");
    backend.override("open_path_cmd", () => {
      throw { code: "io", message: "no program" };
    });
    backend.hold("open_path_cmd");
    const opening = model.open({ path: "/h/a.txt", isDir: false });
    await model.load("/k", false, true);
    backend.held[0].release();
    await opening;
    expect([model.get().folder, model.get().error]).toEqual(["/k", null]);
  });
});
