import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ApplyReport, BatchItem, PlanEntry, RenameRule } from "../../api/types";
import { installDialogShim } from "../../components/dialogShim";
import { translate } from "../../i18n/translate";
import { FakeBackend } from "../../test/fakeBackend";
import { actStep, renderPane, settle } from "../../test/render";
import { BatchRenameDialog, PREVIEW_QUIET_MS } from "./BatchRenameDialog";

beforeAll(installDialogShim);
afterEach(() => vi.useRealTimers());

const BAD_RULE = { code: "badRule", message: "empty find" };

/** A small planner standing in for the back end: literal replace rules and the rule errors. */
function plan(args: { items: BatchItem[]; rules: RenameRule[] }) {
  for (const r of args.rules) {
    if (r.kind === "replace" && r.find === "") throw BAD_RULE;
    if (r.kind === "number" && (r.step === 0 || r.pad > 9)) throw BAD_RULE;
  }
  const entries: PlanEntry[] = args.items.map((item) => {
    let to = item.name;
    for (const r of args.rules) {
      if (r.kind === "replace")
        to = r.caseSensitive
          ? to.split(r.find).join(r.replacement)
          : to.replace(new RegExp(r.find, "gi"), r.replacement);
    }
    return { path: item.path, from: item.name, to, status: to === item.name ? "unchanged" : "ok" };
  });
  const names = entries.map((e) => e.to);
  for (const e of entries)
    if (names.filter((n) => n === e.to).length > 1) (e as { status: string }).status = "conflict";
  const count = (s: string) => entries.filter((e) => e.status === s).length;
  const okCount = count("ok");
  const conflictCount = count("conflict");
  return {
    plan: {
      entries,
      okCount,
      unchangedCount: count("unchanged"),
      conflictCount,
      invalidCount: 0,
      canApply: okCount > 0 && conflictCount === 0,
    },
  };
}

const itemsOf = (...names: string[]): BatchItem[] => names.map((name) => ({ path: `/d/${name}`, name, isDir: false }));

function setup(items = itemsOf("a.txt", "b.txt", "c.txt")) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const backend = new FakeBackend();
  backend.override("rename_batch_preview", (a) => plan((a as { args: Parameters<typeof plan>[0] }).args));
  backend.override("rename_batch_apply", (): { report: ApplyReport } => ({
    report: { done: 3, failed: 0, errors: [] },
  }));
  const applied: ApplyReport[] = [];
  const closed: number[] = [];
  const view = render(
    <BatchRenameDialog dir="/d" items={items} onClose={() => closed.push(1)} onApplied={(r) => applied.push(r)} />,
  );
  const dialog = () => view.container.querySelector("dialog")!;
  const ui = {
    backend,
    applied,
    closed,
    dialog,
    previews: () =>
      backend.calls("rename_batch_preview").map((c) => (c as { args: { rules: RenameRule[] } }).args.rules),
    note: () => dialog().querySelector(".batch-note")?.textContent ?? null,
    counts: () => dialog().querySelector(".batch-counts")?.textContent ?? null,
    // By its text: a role query works out every element's role, name and style on each call,
    // which made these tests slow enough on a loaded machine to reach the time limit.
    applyButton: () =>
      within(dialog()).getByText(translate("batch.apply"), { selector: "button" }) as HTMLButtonElement,
    field: (label: string, row = 0) =>
      within(dialog().querySelectorAll<HTMLElement>(".rule-row")[row]).getByLabelText(label) as HTMLInputElement,
    async wait(ms = PREVIEW_QUIET_MS) {
      await actStep(() => vi.advanceTimersByTimeAsync(ms));
    },
    type: (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } }),
  };
  return ui;
}

describe("preview", () => {
  test("the empty default find is refused; typing one previews once the edits pause, and Apply runs only once", async () => {
    const ui = setup();
    await ui.wait();
    expect(ui.note()).toBe(translate("err.badRule"));
    expect(ui.counts()).toBeNull();
    expect(ui.applyButton().disabled).toBe(true);

    ui.type(ui.field(translate("batch.find")), "a");
    await ui.wait(50);
    ui.type(ui.field(translate("batch.replaceWith")), "z");
    await ui.wait(PREVIEW_QUIET_MS - 1);
    expect(ui.previews()).toHaveLength(1);
    await ui.wait(1);
    expect(ui.previews()).toHaveLength(2);
    expect(ui.previews()[1]).toEqual([
      { kind: "replace", find: "a", replacement: "z", regex: false, caseSensitive: false, scope: "stem" },
    ]);
    expect(ui.note()).toBeNull();
    expect(ui.counts()).toBe("Rename 1 · unchanged 2 · conflicts 0 · invalid 0");
    const rows = [...ui.dialog().querySelectorAll(".batch-table tbody tr")].map((r) =>
      [...r.querySelectorAll("td")].map((td) => td.textContent),
    );
    expect(rows).toEqual([
      ["a.txt", "z.txt", "Rename"],
      ["b.txt", "b.txt", "Unchanged"],
      ["c.txt", "c.txt", "Unchanged"],
    ]);
    expect(ui.dialog().querySelector(".badge.st-ok")).not.toBeNull();

    ui.backend.hold("rename_batch_apply");
    fireEvent.click(ui.applyButton());
    fireEvent.click(ui.applyButton());
    await ui.wait(0);
    expect(ui.applyButton().disabled).toBe(true);
    await act(async () => ui.backend.held[0].release());
    await ui.wait(0);
    fireEvent.click(ui.applyButton());
    expect(ui.backend.calls("rename_batch_apply")).toHaveLength(1);
    expect(ui.applied).toEqual([{ done: 3, failed: 0, errors: [] }]);
  });

  test("an answer to an older rule list is dropped, and Apply waits for the current one", async () => {
    const ui = setup();
    ui.type(ui.field(translate("batch.find")), "a");
    await ui.wait();
    ui.backend.hold("rename_batch_preview");
    ui.type(ui.field(translate("batch.replaceWith")), "b");
    await ui.wait();
    ui.type(ui.field(translate("batch.replaceWith")), "q");
    expect(ui.applyButton().disabled).toBe(true);
    await ui.wait();
    const [older, newer] = ui.backend.held;
    await act(async () => newer.release());
    await act(async () => older.release());
    // "b" would give a conflict with b.txt; the shown plan is that of "q".
    expect(ui.counts()).toBe("Rename 1 · unchanged 2 · conflicts 0 · invalid 0");
    expect(ui.dialog().querySelector(".batch-table tbody td:nth-child(2)")!.textContent).toBe("q.txt");
    expect(ui.applyButton().disabled).toBe(false);
  });

  test("a conflict keeps Apply disabled with the blocking text; a refused apply leaves the dialog open with its text", async () => {
    const ui = setup();
    ui.type(ui.field(translate("batch.find")), "a");
    ui.type(ui.field(translate("batch.replaceWith")), "b");
    await ui.wait();
    expect(ui.dialog().querySelectorAll(".badge.st-conflict")).toHaveLength(2);
    expect(ui.applyButton().disabled).toBe(true);
    expect(ui.applyButton().title).toBe(translate("err.badPlan"));

    ui.type(ui.field(translate("batch.replaceWith")), "x");
    await ui.wait();
    ui.backend.override("rename_batch_apply", () => {
      throw { code: "badPlan", message: "conflicts" };
    });
    await act(async () => fireEvent.click(ui.applyButton()));
    expect(ui.note()).toBe(translate("err.badPlan"));
    expect(ui.applied).toEqual([]);
    expect(ui.field(translate("batch.find")).value).toBe("a");
  });

  test("with 250 items the table shows 200 rows and the more line", async () => {
    const ui = setup(itemsOf(...Array.from({ length: 250 }, (_, i) => `f${i}.txt`)));
    ui.type(ui.field(translate("batch.find")), "f");
    await ui.wait();
    expect(ui.dialog().querySelectorAll(".batch-table tbody tr")).toHaveLength(200);
    expect(ui.dialog().querySelector(".batch-more")!.textContent).toBe("(first 200 shown)");
  });
});

describe("rule editing", () => {
  test("removing the only rule previews an empty list; a new kind starts from its defaults", async () => {
    const ui = setup();
    ui.type(ui.field(translate("batch.find")), "a");
    fireEvent.click(screen.getByTitle(translate("batch.removeRule")));
    await ui.wait();
    expect(ui.previews().at(-1)).toEqual([]);
    expect(ui.counts()).toBe("Rename 0 · unchanged 3 · conflicts 0 · invalid 0");
    expect(ui.applyButton().disabled).toBe(true);

    const add = ui.dialog().querySelector<HTMLSelectElement>(".batch-add")!;
    fireEvent.change(add, { target: { value: "replace" } });
    expect(add.value).toBe("");
    ui.type(ui.field(translate("batch.find")), "a");
    fireEvent.change(ui.dialog().querySelector(".rule-row select")!, { target: { value: "insert" } });
    await ui.wait();
    expect(ui.previews().at(-1)).toEqual([{ kind: "insert", position: "prefix", text: "" }]);
  });

  test.each([
    ["2.6", 3],
    ["-1.4", -1],
    ["", 0],
    ["12", 12],
  ])("typing %j into Digits stores %j", async (typed, stored) => {
    const ui = setup();
    fireEvent.change(ui.dialog().querySelector(".rule-row select")!, { target: { value: "number" } });
    ui.type(ui.field(translate("batch.pad")), typed);
    await ui.wait();
    expect(ui.previews().at(-1)).toEqual([
      { kind: "number", position: "suffix", start: 1, step: 1, pad: stored, sep: "-" },
    ]);
  });

  test("clearing Step stores 0, which the back end refuses", async () => {
    const ui = setup();
    fireEvent.change(ui.dialog().querySelector(".rule-row select")!, { target: { value: "number" } });
    ui.type(ui.field(translate("batch.step")), "");
    await ui.wait();
    expect(ui.previews().at(-1)).toMatchObject([{ step: 0 }]);
    expect(ui.note()).toBe(translate("err.badRule"));
    expect(ui.applyButton().disabled).toBe(true);
  });
});

test("the pane opens the dialog for several selected entries and, once applied, notes the counts and reloads", async () => {
  const backend = new FakeBackend().add("/d/a.txt", "/d/b.txt", "/d/c.txt");
  backend.override("rename_batch_preview", (a) => plan((a as { args: Parameters<typeof plan>[0] }).args));
  backend.override("rename_batch_apply", () => ({ report: { done: 2, failed: 1, errors: [] } }));
  const h = renderPane(backend, { initialPath: "/d" });
  await settle();
  const rows = [...h.container.querySelectorAll(".row")];
  fireEvent.click(rows[2]);
  fireEvent.click(rows[0], { ctrlKey: true });
  fireEvent.keyDown(h.container.querySelector("section.pane")!, { key: "F2" });
  await settle();
  const dialog = h.container.querySelector("dialog[open]")!;
  expect(dialog.querySelector(".dlg-title")!.textContent).toBe("Batch Rename (2 items)");
  // Keys inside the dialog do not reach the pane, where Backspace would go up.
  fireEvent.keyDown(dialog.querySelector(".batch-add")!, { key: "Backspace" });
  fireEvent.change(within(dialog as HTMLElement).getByLabelText(translate("batch.find")), { target: { value: "t" } });
  await actStep(() => new Promise((r) => setTimeout(r, PREVIEW_QUIET_MS + 30)));
  await settle();
  expect(backend.calls("rename_batch_preview").at(-1)).toMatchObject({
    args: { dir: "/d", items: [{ name: "a.txt" }, { name: "c.txt" }] },
  });
  const lists = backend.calls("list_dir_cmd").length;
  fireEvent.click(within(dialog as HTMLElement).getByText(translate("batch.apply"), { selector: "button" }));
  await settle();
  expect(h.container.querySelector("dialog[open]")).toBeNull();
  expect(h.notes.at(-1)).toBe("Batch rename finished: 2 succeeded, 1 failed");
  expect(backend.calls("list_dir_cmd").length).toBe(lists + 1);
  expect(h.container.querySelector(".pane-foot-path")!.textContent).toBe("/d");
});
