import { translate } from "../i18n/translate";
import { FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/render";
import { LanguageStore, setLanguage } from "./LanguageStore";
import { applyPrefs } from "./preferences";
import { WorkspaceStore } from "./workspace";

afterEach(() => {
  setLanguage("en");
  document.documentElement.className = "";
});

test("a preference change shows at once; a failed save becomes the note and keeps the new values", async () => {
  const backend = new FakeBackend();
  backend.override("state_prefs_cmd", () => {
    throw "disk full";
  });
  const store = new WorkspaceStore();
  applyPrefs(store, { showHidden: true, theme: "light", lang: "zh" });
  expect(store.get().prefs).toMatchObject({ showHidden: true, theme: "light", lang: "zh" });
  expect(LanguageStore.lang).toBe("zh");
  expect(document.documentElement.classList.contains("light")).toBe(true);
  await settle();
  expect(backend.calls("state_prefs_cmd")).toEqual([
    expect.objectContaining({ showHidden: true, theme: "light", lang: "zh" }),
  ]);
  expect(store.get().note).toBe(translate("err.io"));
  expect(store.get().prefs).toMatchObject({ showHidden: true, theme: "light", lang: "zh" });
  expect(store.get().appState).toBeNull();
});
