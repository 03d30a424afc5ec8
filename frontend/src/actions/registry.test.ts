import { press } from "../test/stubs";
import { comboFromEvent } from "../utils/shortcuts";
import type { PaneApi } from "../stores/workspace";
import { translate } from "../i18n/translate";
import { FakeBackend } from "../test/fakeBackend";
import {
  SHORTCUT_ACTIONS,
  actionForCombo,
  effectiveShortcuts,
  fixedKeyAction,
  paneActionForCombo,
  runAppAction,
  schemeOf,
} from "./registry";
import type { ActionContext } from "./types";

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

/** A pane that records the operations run on it. */
function recordingPane(cwd: string, selected: string[] = []) {
  const ran: string[] = [];
  const api: PaneApi = {
    navigate: () => ran.push("navigate"),
    openPlace: () => ran.push("openPlace"),
    refresh: () => ran.push("refresh"),
    getCwd: () => cwd,
    getSelectedPaths: () => [...selected],
    refusesTransfers: () => false,
    paste: () => ran.push("paste"),
    renameSelection: () => ran.push("rename"),
    goUp: () => ran.push("goUp"),
    copyToClipboard: (mode) => ran.push(`clip:${mode}`),
    selectAll: () => ran.push("selectAll"),
  };
  return { api, ran };
}

function windowOf(...panes: PaneApi[]) {
  const notes: string[] = [];
  const dialogs: unknown[] = [];
  const ctx: ActionContext = {
    note: (text) => notes.push(text),
    adopt: () => {},
    pane: (id) => panes[id],
    panes: () => panes,
    openDialogs: (patch) => dialogs.push(patch),
  };
  return { ctx, notes, dialogs };
}

describe("keys in both schemes", () => {
  // What a default key does: a pane operation, a window action, or nothing.
  test.each([
    ["explorer", "F2", "rename"],
    ["explorer", "F5", "refresh"],
    ["explorer", "F6", null],
    ["explorer", "Backspace", "goUp"],
    ["explorer", "Ctrl+C", "clip:copy"],
    ["explorer", "Ctrl+X", "clip:cut"],
    ["explorer", "Ctrl+V", "paste"],
    ["explorer", "Ctrl+A", "selectAll"],
    ["dualpane", "F2", "rename"],
    ["dualpane", "F5", "window:copyToOtherPane"],
    ["dualpane", "F6", "window:moveToOtherPane"],
    ["dualpane", "Ctrl+V", "paste"],
  ] as const)("%s %s runs %s", (scheme, combo, want) => {
    const fixed = fixedKeyAction(scheme, combo);
    const { api, ran } = recordingPane("/a");
    if (!fixed) paneActionForCombo(effectiveShortcuts(null), combo)?.run(api);
    expect(fixed ? `window:${fixed.name}` : (ran[0] ?? null)).toBe(want);
  });

  test("a fixed key ignores a user's binding, and the card lists the seven in binding order", () => {
    expect(fixedKeyAction("dualpane", "F5")?.name).toBe("copyToOtherPane");
    expect(fixedKeyAction(schemeOf("dualpane"), "F6")?.name).toBe("moveToOtherPane");
    expect(fixedKeyAction(schemeOf("something else"), "F5")).toBeNull();
    expect(SHORTCUT_ACTIONS.map((a) => [a.action, a.combo])).toEqual([
      ["rename", "F2"],
      ["refresh", "F5"],
      ["goUp", "Backspace"],
      ["copy", "Ctrl+C"],
      ["cut", "Ctrl+X"],
      ["paste", "Ctrl+V"],
      ["selectAll", "Ctrl+A"],
    ]);
  });
});

describe("actions chosen in a menu", () => {
  test.each([
    [{ action: "reveal", path: "/a/f.txt" }, "open_path_cmd", { path: "/a/f.txt", reveal: true }, []],
    [{ action: "fav", path: "/a" }, "fav_add_cmd", { path: "/a" }, ["fav.add"]],
    [{ action: "unfav", path: "/a" }, "fav_remove_cmd", { path: "/a" }, ["fav.remove"]],
    [{ action: "openWith:code", path: "/a/f.txt" }, "quick_launch_open_cmd", { path: "/a/f.txt", entryId: "code" }, []],
    [
      { action: "groupAdd:g1", path: "/a/f.txt" },
      "side_group_item_add_cmd",
      { id: "g1", path: "/a/f.txt" },
      ["group.added"],
    ],
  ] as const)("%o calls %s", async (payload, cmd, args, noteKeys) => {
    const backend = new FakeBackend().add("/a/f.txt");
    backend.launchers = [{ id: "code", name: "Code", scope: "both" }];
    backend.state = { ...backend.state, sideGroups: [{ id: "g1", name: "Work", items: [] }] };
    const { ctx, notes } = windowOf();
    await runAppAction({ ...payload, paneId: 0 }, ctx);
    expect(backend.calls(cmd)).toEqual([args]);
    expect(notes).toEqual(noteKeys.map((k) => translate(k)));
  });

  test("pane actions of the menus run on the pane asked for; the dialogs open with the entry", async () => {
    new FakeBackend();
    const panes = [recordingPane("/a"), recordingPane("/b")];
    const { ctx, dialogs } = windowOf(...panes.map((p) => p.api));
    await runAppAction({ action: "paste", path: "/b", paneId: 1 }, ctx);
    await runAppAction({ action: "refresh", path: "/a", paneId: 0 }, ctx);
    await runAppAction({ action: "preview", path: "/a/notes.txt", paneId: 0 }, ctx);
    await runAppAction({ action: "newFromTemplate", path: "/b", paneId: 1 }, ctx);
    expect(panes.map((p) => p.ran)).toEqual([["refresh"], ["paste"]]);
    expect(dialogs).toEqual([
      { preview: { name: "notes.txt", path: "/a/notes.txt" } },
      { template: { dir: "/b", paneId: 1 } },
    ]);
  });

  test("what no menu offers, or a malformed request, is ignored; a refusal becomes the note", async () => {
    const backend = new FakeBackend();
    const pane = recordingPane("/a", ["/a/x"]);
    const { ctx, notes } = windowOf(pane.api, recordingPane("/b").api);
    for (const payload of [
      { action: "rename", path: "/a", paneId: 0 },
      { action: "copyToOtherPane", path: "/a", paneId: 0 },
      { action: "nothing", path: "/a", paneId: 0 },
      { action: "paste", paneId: 0 },
      null,
    ]) {
      await runAppAction(payload, ctx);
    }
    expect(pane.ran).toEqual([]);
    expect(backend.host.calls).toEqual([]);
    await runAppAction({ action: "reveal", path: "/gone", paneId: 0 }, ctx);
    expect(notes).toEqual([translate("err.notFound")]);
  });
});
