import { act, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import type { AppState, QlItem, ViewPrefs, ViewPreset } from "../../api/types";
import { DEFAULT_PREFS } from "../../stores/defaultPrefs";
import { installDialogShim } from "../../components/dialogShim";
import { translate } from "../../i18n/translate";
import { setLanguage } from "../../stores/LanguageStore";
import { FakeBackend } from "../../test/fakeBackend";
import { settle } from "../../test/render";
import { storedWord } from "../../test/stubs";
import { SettingsPage } from "./SettingsPage";

const builtin = (id: string, available: boolean): QlItem => ({
  id,
  name: id,
  program: "",
  args: [],
  scope: "dir",
  builtin: true,
  available,
  enabled: true,
});

interface Harness {
  backend: FakeBackend;
  container: HTMLElement;
  patches: Partial<ViewPrefs>[];
  onCheck: ReturnType<typeof vi.fn>;
  go(section: string): void;
  click(text: string, scope?: string): void;
  texts(selector: string): string[];
  error(): string | null;
}

function open(backend: FakeBackend, prefs: Partial<ViewPrefs> = {}): Harness {
  installDialogShim();
  const patches: Partial<ViewPrefs>[] = [];
  const onCheck = vi.fn(async () => ({
    status: "up-to-date" as const,
    version: null,
    currentVersion: "0.1.0",
    error: null,
  }));

  function Shell() {
    const [shown, show] = useState(true);
    const [state, setState] = useState<AppState>(backend.state);
    const [copy, setCopy] = useState<ViewPrefs>({ ...DEFAULT_PREFS, ...prefs });
    const [items, setItems] = useState(backend.launchers as QlItem[]);
    if (!shown) return null;
    return (
      <SettingsPage
        prefs={copy}
        onPrefs={(p) => {
          patches.push(p);
          setCopy((c) => ({ ...c, ...p }));
        }}
        onBack={() => show(false)}
        state={state}
        onState={setState}
        version="0.1.0"
        about={{ statusText: "", checking: false, onCheck }}
        ql={{ items, reload: () => setItems([...(backend.launchers as QlItem[])]) }}
      />
    );
  }

  const { container } = render(<Shell />);
  const byText = (text: string, scope = "button") => {
    const found = [...container.querySelectorAll<HTMLElement>(scope)].find((b) => b.textContent?.trim() === text);
    if (!found) throw new Error(`no ${scope} "${text}"`);
    return found;
  };
  return {
    backend,
    container,
    patches,
    onCheck,
    go: (section) => fireEvent.click(byText(section, ".set-nav-item")),
    click: (text, scope) => fireEvent.click(byText(text, scope)),
    texts: (selector) => [...container.querySelectorAll(selector)].map((e) => e.textContent ?? ""),
    error: () => container.querySelector(".set-card > .set-error")?.textContent ?? null,
  };
}

const chosen = (h: Harness, group: string) => h.texts(`[role=radiogroup][aria-label="${group}"] [aria-checked=true]`);

beforeEach(() => setLanguage("en"));

describe("general and the page", () => {
  test("stored values outside the choices show system for the theme and no language", () => {
    const h = open(new FakeBackend(), { theme: storedWord("blue"), lang: storedWord("fr") });
    expect(chosen(h, "Theme")).toEqual(["System"]);
    expect(chosen(h, "Language")).toEqual([]);
    expect(h.container.querySelector('[aria-label="Theme"]')!.getAttribute("title")).toMatch(
      /^Theme \((Light|Dark)\)$/,
    );
    h.click("中文");
    h.click("Dual Pane");
    h.click("Light");
    expect(h.patches).toEqual([{ lang: "zh" }, { keymap: "dualpane" }, { theme: "light" }]);
    expect(chosen(h, "Theme")).toEqual(["Light"]);
  });

  test("every opening starts at General, which takes the keyboard", () => {
    const h = open(new FakeBackend());
    expect(document.activeElement?.textContent).toBe("General");
    h.go("About");
    expect(h.texts(".set-group-title")).toEqual(["About"]);
    h.click("Back");
    expect(h.container.querySelector(".settings")).toBeNull();
    const again = open(h.backend);
    expect(again.texts(".set-nav-item.active")).toEqual(["General"]);
    expect(again.texts(".set-group-title")).toEqual(["General"]);
    expect(document.activeElement).toBe(again.container.querySelector(".set-nav-item.active"));
  });

  test.each([
    ["en", "Templates folder: /srv/data/com.corvane.app/templates (each file is a template)"],
    ["zh", "模板目录：/srv/data/com.corvane.app/templates（目录内每个文件即一个模板）"],
  ])("the templates hint names the folder the back end lists (%s)", async (lang, hint) => {
    setLanguage(lang as "en" | "zh");
    const backend = new FakeBackend();
    backend.override("template_list_cmd", () => ({ dir: "/srv/data/com.corvane.app/templates", items: [] }));
    const h = open(backend);
    await settle();
    expect(h.texts(".tpl-hint")).toEqual([hint]);
  });

  test("the templates folder is listed, then revealed; a failure shows in the card", async () => {
    const backend = new FakeBackend();
    backend.add("/home/u/.local/share/com.corvane.app/templates/");
    const h = open(backend);
    h.click("Open Templates Folder");
    await settle();
    expect(backend.opened).toEqual([{ path: "/home/u/.local/share/com.corvane.app/templates", reveal: true }]);
    backend.override("template_list_cmd", () => {
      throw { code: "permission", message: "denied" };
    });
    h.click("Open Templates Folder");
    await settle();
    expect(h.error()).not.toBeNull();
  });
});

describe("view", () => {
  test("column switches follow the toggle, and the last column stays", () => {
    const h = open(new FakeBackend(), { columns: ["size"] });
    h.go("View");
    h.click("Size");
    expect(h.patches).toEqual([]);
    h.click("Type");
    expect(h.patches).toEqual([{ columns: ["size", "type"] }]);
    expect(h.texts("[role=switch][aria-checked=true]")).toEqual(["Size", "Type"]);
  });

  test("a preset saved untouched is named after the view mode; apply, rename and refusals", async () => {
    const backend = new FakeBackend();
    const h = open(backend, { viewMode: "icons", groupBy: storedWord(""), columns: [] });
    h.go("View");
    const emptyNote = "No presets yet — save current view settings to reuse them anywhere";
    expect(h.texts(".set-card > .set-note")).toContain(emptyNote);
    h.click("Save as preset");
    h.click("Save");
    await settle();
    expect(backend.calls("preset_add_cmd")).toEqual([
      {
        name: "icons",
        preset: {
          viewMode: "icons",
          sortBy: "name",
          sortDir: "asc",
          groupBy: "none",
          columns: ["size", "mtime", "type"],
        },
      },
    ]);
    expect(h.texts(".sc-row .set-label")).toEqual(["icons None"]);
    expect(h.container.querySelector("dialog[open]")).toBeNull();
    expect(h.texts(".set-card > .set-note")).not.toContain(emptyNote);

    // A name another preset has, in other letter case, is refused and keeps the dialog.
    h.click("Save as preset");
    fireEvent.change(h.container.querySelector("dialog[open] input")!, { target: { value: " ICONS " } });
    h.click("Save");
    await settle();
    expect(h.error()).toBe("Operation failed (preset name exists: ICONS)");
    expect(h.container.querySelector("dialog[open]")).not.toBeNull();
    h.click("Cancel");

    h.click("Edit");
    fireEvent.change(h.container.querySelector("dialog[open] input")!, { target: { value: "Photos" } });
    h.click("Save");
    await settle();
    expect(h.texts(".sc-row .set-label")).toEqual(["Photos None"]);
    h.click("Apply");
    expect(h.patches.at(-1)).toEqual({
      viewMode: "icons",
      sortBy: "name",
      sortDir: "asc",
      groupBy: "none",
      columns: ["size", "mtime", "type"],
    });
    h.click("Delete");
    await settle();
    expect(h.container.querySelectorAll(".sc-row")).toHaveLength(0);
    expect(h.texts(".set-card > .set-note")).toContain(emptyNote);
  });
});

test.each([
  ["Save as preset", "icons"],
  ["Edit", "Mine"],
])("the name dialog of %s opens with its name selected, so typing replaces it", async (button, name) => {
  const backend = new FakeBackend();
  backend.state = {
    ...backend.state,
    viewPresets: [
      {
        id: "vp-1",
        name: "Mine",
        viewMode: storedWord("list"),
        sortBy: "size",
        sortDir: "desc",
        groupBy: "none",
        columns: ["size"],
      },
    ],
  };
  const h = open(backend, { viewMode: "icons" });
  h.go("View");
  h.click(button);
  const field = h.container.querySelector<HTMLInputElement>("dialog[open] input")!;
  expect(document.activeElement).toBe(field);
  expect([field.value, field.selectionStart, field.selectionEnd]).toEqual([name, 0, name.length]);
});

describe("preset refusals", () => {
  const mine: ViewPreset = {
    id: "vp-1",
    name: "Mine",
    viewMode: storedWord("list"),
    sortBy: "size",
    sortDir: "desc",
    groupBy: "none",
    columns: ["size"],
  };
  const nameIt = (h: Harness, name: string) => {
    fireEvent.change(h.container.querySelector("dialog[open] input")!, { target: { value: name } });
    h.click(translate("common.save"));
  };
  const refuseEmptyName = async (h: Harness) => {
    h.go(translate("settings.group.view"));
    h.click(translate("view.presetSave"));
    nameIt(h, "  ");
    await settle();
  };

  test.each([
    ["en", "A preset name needs 1 to 40 characters"],
    ["zh", "预设名称须为 1 到 40 个字符"],
  ])("an empty name is refused in the preset's own words (%s)", async (lang, text) => {
    setLanguage(lang as "en" | "zh");
    const backend = new FakeBackend();
    const h = open(backend);
    await refuseEmptyName(h);
    expect(backend.calls("preset_add_cmd")).toHaveLength(1);
    expect(h.error()).toBe(text);
    expect(h.container.querySelector("dialog[open] .dlg-error")!.textContent).toBe(text);
  });

  // The back end checks the name first, then the view settings, and refuses both as
  // "invalidEntry": here a hand-edited view mode the back end does not take.
  const VIEW_REFUSED = "view mode must be details|icons|columns, got: list";
  test.each([
    ["en", "n".repeat(41), false, "A preset name needs 1 to 40 characters"],
    ["en", "Mine", true, `Operation failed (${VIEW_REFUSED})`],
    ["zh", "Mine", true, `操作失败 (${VIEW_REFUSED})`],
    ["en", "n".repeat(40), true, `Operation failed (${VIEW_REFUSED})`],
  ])("a save refused (%s, name %j, view refused %s) says what failed", async (lang, name, viewRefused, text) => {
    setLanguage(lang as "en" | "zh");
    const backend = new FakeBackend();
    if (viewRefused)
      backend.override("preset_add_cmd", () => {
        throw { code: "invalidEntry", message: VIEW_REFUSED };
      });
    const h = open(backend);
    h.go(translate("settings.group.view"));
    h.click(translate("view.presetSave"));
    nameIt(h, name);
    await settle();
    expect(backend.calls("preset_add_cmd")).toHaveLength(1);
    expect(h.error()).toBe(text);
    expect(h.container.querySelector("dialog[open] .dlg-error")!.textContent).toBe(text);
  });

  test.each<[string, (h: Harness) => void]>([
    [
      "a save",
      (h) => {
        h.click("Save as preset");
        nameIt(h, "Other");
      },
    ],
    ["an apply", (h) => h.click("Apply")],
    [
      "a rename",
      (h) => {
        h.click("Edit");
        expect(h.container.querySelector("dialog[open] .dlg-error")).toBeNull();
        nameIt(h, "Photos");
      },
    ],
    ["a delete", (h) => h.click("Delete")],
  ])("the card's error line clears on %s that succeeds", async (_, act) => {
    const backend = new FakeBackend();
    backend.state = { ...backend.state, viewPresets: [mine] };
    const h = open(backend);
    await refuseEmptyName(h);
    h.click("Cancel");
    expect(h.error()).not.toBeNull();
    act(h);
    await settle();
    expect(h.error()).toBeNull();
  });
});

describe("shortcuts", () => {
  const binding = (h: Harness, label: string) =>
    h.container.querySelector<HTMLButtonElement>(`.kbd-btn[aria-label="${label}"]`)!;
  const key = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    act(() => void document.body.dispatchEvent(e));
    return e;
  };

  test("the recorder takes a combination, ignores bare keys and keeps presses from the window", async () => {
    const backend = new FakeBackend();
    const h = open(backend);
    h.go("Shortcuts");
    const seen: string[] = [];
    const listener = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", listener);
    try {
      fireEvent.click(binding(h, "Rename"));
      expect(binding(h, "Rename").textContent).toBe("Press new combo…");
      for (const k of ["k", " ", "Shift", "Control"]) expect(key({ key: k }).defaultPrevented).toBe(true);
      expect(binding(h, "Rename").className).toBe("kbd-btn recording");
      key({ key: "K", ctrlKey: true, shiftKey: true });
      await settle();
      expect(seen).toEqual([]);
    } finally {
      window.removeEventListener("keydown", listener);
    }
    expect(backend.calls("shortcuts_set_cmd")).toEqual([{ action: "rename", combo: "Ctrl+Shift+K" }]);
    expect(binding(h, "Rename").textContent).toBe("Ctrl+Shift+K");
    expect(h.texts(".sc-row .btn")).toEqual(["Reset"]);

    h.click("Reset");
    await settle();
    expect(backend.calls("shortcuts_set_cmd").at(-1)).toEqual({ action: "rename", combo: null });
    expect(binding(h, "Rename").textContent).toBe("F2");
  });

  test("a taken combination and a refused key show in the note and send nothing", async () => {
    const backend = new FakeBackend();
    backend.state = { ...backend.state, shortcuts: { copy: "Ctrl+C" } };
    const h = open(backend);
    h.go("Shortcuts");
    // An override equal to the default still offers Reset.
    expect(h.container.querySelectorAll(".sc-row .btn")).toHaveLength(1);
    fireEvent.click(binding(h, "Refresh"));
    key({ key: "F2" });
    expect(h.error()).toBe('F2 is already used by "Rename"');
    expect(binding(h, "Refresh").textContent).toBe("F5");
    fireEvent.click(binding(h, "Refresh"));
    expect(h.error()).toBeNull();
    key({ key: "ä", ctrlKey: true });
    await settle();
    expect(backend.calls("shortcuts_set_cmd")).toEqual([{ action: "refresh", combo: "Ctrl+Ä" }]);
    expect(h.error()).toBe("Operation failed (unsupported key: Ä)");
    fireEvent.click(binding(h, "Refresh"));
    key({ key: "Escape" });
    expect(binding(h, "Refresh").textContent).toBe("F5");
    expect(backend.calls("shortcuts_set_cmd")).toHaveLength(1);
  });

  test("an arrow key is recorded by the name the back end stores", async () => {
    const backend = new FakeBackend();
    const h = open(backend);
    h.go("Shortcuts");
    fireEvent.click(binding(h, "Go up"));
    key({ key: "ArrowUp", altKey: true });
    await settle();
    expect(backend.calls("shortcuts_set_cmd")).toEqual([{ action: "goUp", combo: "Alt+Up" }]);
    expect(h.error()).toBeNull();
    expect(binding(h, "Go up").textContent).toBe("Alt+Up");
  });

  test("leaving the card while recording lets go of the keyboard", () => {
    const h = open(new FakeBackend());
    h.go("Shortcuts");
    fireEvent.click(binding(h, "Copy"));
    h.go("General");
    expect(key({ key: "F2" }).defaultPrevented).toBe(false);
  });
});

describe("quick launch", () => {
  test("an unavailable built-in is marked and cannot be switched; a custom one is added and edited", async () => {
    const backend = new FakeBackend();
    backend.launchers = [builtin("builtin-terminal", true), builtin("builtin-code", false)];
    const h = open(backend);
    h.go("Quick Launch");
    const switches = [...h.container.querySelectorAll<HTMLButtonElement>(".ql-row [role=switch]")];
    expect(switches.map((s) => [s.textContent, s.disabled])).toEqual([
      ["ON", false],
      ["ON", true],
    ]);
    expect(h.texts(".ql-missing")).toEqual([" Not detected"]);
    expect(h.texts(".set-card > .set-note")).toContain("No custom launchers yet — click Add Launcher");

    h.click("Add Launcher");
    h.click("Save");
    expect(h.error()).toBe("Name is required");
    const [name, program] = [...h.container.querySelectorAll<HTMLInputElement>("dialog[open] input")];
    fireEvent.change(name, { target: { value: " Rec " } });
    h.click("Save");
    expect(h.error()).toBe("Program path is required");
    fireEvent.change(program, { target: { value: "/bin/rec" } });
    fireEvent.change(h.container.querySelector("dialog[open] textarea")!, { target: { value: "-d\n\n {dir} " } });
    h.click("Folders");
    h.click("Save");
    await settle();
    const [{ entry }] = backend.calls("quick_launch_add_cmd") as { entry: { id: string } }[];
    expect(entry).toEqual({
      id: expect.stringMatching(/^c-[0-9a-z]+$/),
      name: "Rec",
      program: "/bin/rec",
      args: ["-d", "{dir}"],
      scope: "dir",
    });
    expect(h.container.querySelector("dialog[open]")).toBeNull();
    expect(h.texts(".ql-row .set-label")).toEqual([
      "builtin-terminal Built-in",
      "builtin-code Built-in Not detected",
      "Rec Custom",
    ]);

    h.click("Edit");
    expect((h.container.querySelector("dialog[open] textarea") as HTMLTextAreaElement).value).toBe("-d\n{dir}");
    h.click("Save");
    await settle();
    expect(backend.calls("quick_launch_update_cmd")).toEqual([{ id: entry.id, entry }]);

    fireEvent.click(h.container.querySelectorAll<HTMLButtonElement>(".ql-row [role=switch]")[2]);
    await settle();
    expect(backend.calls("quick_launch_set_enabled_cmd")).toEqual([{ id: entry.id, enabled: false }]);
    expect(h.container.querySelectorAll(".ql-row [role=switch]")[2].textContent).toBe("OFF");

    h.click("Delete");
    expect(h.texts("dialog[open] .dlg-title")).toEqual(['Delete launcher "Rec"?']);
    h.click("Delete", "dialog[open] button");
    await settle();
    expect(h.texts(".ql-row .set-label")).toHaveLength(2);
  });
});

describe("colour rules", () => {
  test("rules are added, reordered, refused and deleted in order", async () => {
    const backend = new FakeBackend();
    const h = open(backend);
    h.go("Color Rules");
    expect(h.texts(".color-empty .set-note")).toEqual(["No rules yet — click Add Rule"]);

    const add = async (kind: string, value: string, color: string) => {
      h.click("Add Rule");
      h.click(kind, "dialog[open] .seg-btn");
      const input = h.container.querySelector<HTMLInputElement>("dialog[open] input");
      if (input) fireEvent.change(input, { target: { value } });
      fireEvent.click(h.container.querySelector(`dialog[open] [aria-label="${color}"]`)!);
      h.click("Save");
      await settle();
    };
    await add("Extension", " log ", "red");
    await add("Hidden", "", "teal");
    const rows = () => h.texts(".color-item").map((t) => t.replace(/↑↓EditDelete$/, ""));
    expect(rows()).toEqual(["Extensionlog", "Hidden"]);
    expect(backend.state.colorRules.map((r) => [r.kind, r.value, r.color])).toEqual([
      ["ext", "log", "red"],
      ["hidden", "", "teal"],
    ]);

    const up = () => [...h.container.querySelectorAll<HTMLButtonElement>('[aria-label="Move up"]')];
    expect(up().map((b) => b.disabled)).toEqual([true, false]);
    fireEvent.click(up()[1]);
    await settle();
    expect(rows()).toEqual(["Hidden", "Extensionlog"]);

    await add("Path contains", "  ", "blue");
    expect(h.error()).toBe("Operation failed (path rule requires a value)");
    expect(h.container.querySelector("dialog[open]")).not.toBeNull();
    h.click("Cancel");

    fireEvent.click(h.container.querySelectorAll(".color-item .btn-danger")[1]);
    expect(h.texts("dialog[open] .dlg-title")).toEqual(["Delete — Extension (log)?"]);
    h.click("OK");
    await settle();
    expect(rows()).toEqual(["Hidden"]);
  });
});

describe("about", () => {
  test.each([
    ["up-to-date", "You are up to date"],
    ["error", "Update failed ()"],
    ["available", null],
  ])("a check answered %s leaves the message %s", async (status, message) => {
    const h = open(new FakeBackend());
    h.onCheck.mockResolvedValueOnce({ status, version: "0.2.0", currentVersion: "0.1.0", error: "x" });
    h.go("About");
    await settle();
    h.click("Check for updates");
    await settle();
    expect(h.container.querySelector(".set-value.set-note")?.textContent ?? null).toBe(message);
  });

  test("the four links open their targets", async () => {
    const backend = new FakeBackend();
    const h = open(backend);
    h.go("About");
    await settle();
    const links = [...h.container.querySelectorAll<HTMLButtonElement>(".link-row")];
    expect(links.map((l) => [l.textContent, l.title])).toEqual([
      ["Terms of Service", "https://corvane.invalid/terms"],
      ["Privacy Policy", "https://corvane.invalid/privacy"],
      ["Contact Us", "mailto:support@corvane.invalid"],
      ["Report a Problem", "mailto:support@corvane.invalid?subject=Corvane%20Report"],
    ]);
    fireEvent.click(links[3]);
    await settle();
    expect(backend.calls("open_url_cmd")).toEqual([{ url: "mailto:support@corvane.invalid?subject=Corvane%20Report" }]);
  });
});
