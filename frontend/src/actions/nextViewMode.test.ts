import type { AppState, FolderView, ViewMode } from "../api/types";
import { translate } from "../i18n/translate";
import { WorkspaceStore } from "../stores/workspace";
import { defaultState, FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/render";
import { DEFAULT_PREFS } from "../stores/defaultPrefs";
import { nextViewMode } from "./nextViewMode";
import { storedWord } from "../test/stubs";

const view = (viewMode: ViewMode): FolderView => ({ viewMode, sortBy: null, sortDir: null, groupBy: null });

/** A one-pane window on `folder`, with the preferences' mode and the stored folder views. */
function windowOn(folder: string, prefsMode: ViewMode, folderViews: AppState["folderViews"] = {}) {
  const backend = new FakeBackend().add("/a/b/");
  backend.state = { ...defaultState(), folderViews };
  const store = new WorkspaceStore();
  store.started({ drives: [], nativeShell: false, layout: "one", panePaths: [folder] });
  store.putPrefs({ ...DEFAULT_PREFS, viewMode: prefsMode });
  store.adopt(backend.state);
  const label = () => nextViewMode.labelFor!(store.get());
  return { backend, store, label };
}

test.each([
  // the folder on show, the preferences' mode, the stored views; the label shown, the mode sent
  ["/a", "details", {}, "view.details", "icons"],
  ["/a", "icons", {}, "view.icons", "columns"],
  ["/a/b", "details", { "/a": view("columns") }, "view.columns", "details"],
  ["/a", "details", { "/a": view(storedWord("something")) }, "view.details", "details"],
] as const)(
  "on %s with %s preferred and %o stored it shows %s and sends %s",
  async (folder, mode, views, label, sent) => {
    const w = windowOn(folder, mode, views);
    expect(w.label()).toBe(label);
    nextViewMode.run(w.store, { left: 0, bottom: 0 });
    await settle();
    expect(w.backend.calls("folder_view_set_cmd")).toEqual([{ path: folder, patch: view(sent) }]);
    expect(w.store.get().prefs.viewMode).toBe(mode);
    expect(w.store.get().appState?.folderViews[folder]?.viewMode).toBe(sent);
  },
);

test("without a folder the preference changes, at once and then in the state", async () => {
  const w = windowOn("", "icons");
  nextViewMode.run(w.store, { left: 0, bottom: 0 });
  expect(w.store.get().prefs.viewMode).toBe("columns");
  expect(w.label()).toBe("view.columns");
  await settle();
  expect(w.backend.calls("folder_view_set_cmd")).toEqual([]);
  expect(w.backend.calls("state_prefs_cmd")).toEqual([
    expect.objectContaining({ viewMode: "columns", showHidden: null }),
  ]);
});

test("a refused folder view becomes the note and changes nothing", async () => {
  const w = windowOn("/a", "details");
  w.backend.override("folder_view_set_cmd", () => {
    throw { code: "folderViewFull", message: "500 folder views" };
  });
  nextViewMode.run(w.store, { left: 0, bottom: 0 });
  await settle();
  expect(w.store.get().note).toBe(`${translate("err.io")} (500 folder views)`);
  expect(w.label()).toBe("view.details");
});
