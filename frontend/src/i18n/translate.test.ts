import { LanguageStore, languageFromLocale, languageFromPref, setLanguage, subscribe } from "../stores/LanguageStore";
import { translate, translateKey } from "./translate";

afterEach(() => setLanguage("en"));

describe("translate", () => {
  test.each(["en", "zh"] as const)("a key the table lacks shows as itself (%s)", (lang) => {
    setLanguage(lang);
    expect(translateKey("nav.nothing")).toBe("nav.nothing");
    expect(translateKey("tray.quit")).toBe(lang === "zh" ? "退出" : "Quit");
  });

  test("picks the text of the current language", () => {
    expect(translate("status.items", { count: 3 })).toBe("3 items");
    setLanguage("zh");
    expect(translate("status.items", { count: 3 })).toBe("3 项");
  });

  test("leaves placeholders without a value as written", () => {
    expect(translate("status.items")).toBe("{count} items");
    expect(translate("batch.done", { done: 2 })).toBe("Batch rename finished: 2 succeeded, {fail} failed");
    expect(translate("batch.done", { done: 2, fail: 0 })).toBe("Batch rename finished: 2 succeeded, 0 failed");
  });

  test("fills in one pass, so values are never read as placeholders or patterns", () => {
    expect(translate("batch.done", { done: "{fail}", fail: 1 })).toBe(
      "Batch rename finished: {fail} succeeded, 1 failed",
    );
    expect(translate("tpl.created", { name: "$&-$1-$$.txt" })).toBe("Created $&-$1-$$.txt");
    expect(translate("ctx.deleteConfirm", { name: "{name}" })).toBe(
      'Delete "{name}"? It will be moved to the Trash and can be restored.',
    );
  });

  test("a wrong key or placeholder name does not compile", () => {
    // @ts-expect-error not a key of the table
    expect(translate("nav.bogus")).toBe("nav.bogus");
    // @ts-expect-error status.items has no {name}
    translate("status.items", { name: "x" });
  });
});

describe("LanguageStore", () => {
  test("every set writes the root attribute and tells subscribers, even when unchanged", () => {
    const seen: string[] = [];
    const stop = subscribe(() => seen.push(LanguageStore.lang));
    LanguageStore.lang = "en";
    setLanguage("zh");
    expect(document.documentElement.dataset.lang).toBe("zh");
    expect(document.documentElement.lang).toBe("zh-CN");
    stop();
    setLanguage("en");
    expect(seen).toEqual(["en", "zh"]);
  });

  test.each([
    ["zh", "zh"],
    ["en", "en"],
    ["fr", "en"],
    [null, "en"],
  ])("preference %s gives %s", (pref, lang) => {
    expect(languageFromPref(pref)).toBe(lang);
  });

  test.each([
    ["zh-TW", "zh"],
    ["ZH-cn", "zh"],
    ["en-GB", "en"],
    ["de-DE", "en"],
    [undefined, "en"],
  ])("web view locale %s gives %s", (locale, lang) => {
    expect(languageFromLocale(locale)).toBe(lang);
  });
});
