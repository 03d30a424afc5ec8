import { act, fireEvent, render, within } from "@testing-library/react";
import type { SyncOp, SyncPlan, SyncReport } from "../../api/types";
import { installDialogShim } from "../../components/dialogShim";
import { translate } from "../../i18n/translate";
import { FakeBackend } from "../../test/fakeBackend";
import { settle } from "../../test/render";
import { SyncDialog } from "./SyncDialog";
import { syncPairFor } from "./syncPair";

beforeAll(installDialogShim);

test.each([
  ["the active pane is left, the next other folder right", ["/a", "/b", "/c"], 1, "/b", "/a"],
  ["an empty active pane takes the first folder", ["", "/b", "/c"], 0, "/b", "/c"],
  ["two panes on one folder leave right empty", ["/a", "/a"], 0, "/a", ""],
  ["no folders at all", ["", ""], 0, "", ""],
])("syncPairFor: %s", (_, paths, active, left, right) => {
  expect(syncPairFor(paths, active)).toEqual({ left, right });
});

function planOf(ops: SyncOp[], extra: Partial<SyncPlan> = {}): SyncPlan {
  const n = (a: SyncOp["action"]) => ops.filter((o) => o.action === a).length;
  return {
    left: "/l",
    right: "/r",
    direction: "ltr",
    ops,
    copyLtr: n("copyLtr"),
    copyRtl: n("copyRtl"),
    deleteL: n("deleteL"),
    deleteR: n("deleteR"),
    skip: 0,
    conflict: 0,
    truncated: false,
    scanned: 10,
    ...extra,
  };
}

function setup(plan: SyncPlan, init = { left: "/l", right: "/r" }) {
  const backend = new FakeBackend();
  backend.override("sync_preview_cmd", () => plan);
  backend.override("sync_apply_cmd", (): SyncReport => ({ done: plan.ops.length, failed: 0, errors: [] }));
  const applied: [SyncReport, string, string][] = [];
  const view = render(
    <SyncDialog initLeft={init.left} initRight={init.right} onClose={() => {}} onApplied={(...a) => applied.push(a)} />,
  );
  const main = () => view.container.querySelectorAll("dialog")[0] as HTMLElement;
  const button = (name: string) => within(main()).getByRole("button", { name }) as HTMLButtonElement;
  return {
    backend,
    applied,
    main,
    confirm: () => view.container.querySelector<HTMLElement>("dialog:nth-of-type(2)[open]"),
    scanButton: () => button(translate("sync.scan")),
    applyButton: () => button(translate("sync.apply")),
    mirror: () => main().querySelector<HTMLInputElement>(".sync-mirror input")!,
    direction: (d: string) => fireEvent.change(main().querySelector("select")!, { target: { value: d } }),
    async scan() {
      fireEvent.click(button(translate("sync.scan")));
      await settle();
    },
  };
}

const ops: SyncOp[] = [
  { action: "copyLtr", rel: "a/new.txt", reason: "missing" },
  { action: "deleteR", rel: "old1.txt", reason: "extra" },
  { action: "deleteR", rel: "old2.txt", reason: "extra" },
];

test("a plan that deletes asks first with the count; cancelling applies nothing, confirming applies once", async () => {
  const ui = setup(planOf(ops));
  fireEvent.click(ui.mirror());
  await ui.scan();
  expect(ui.backend.calls("sync_preview_cmd")).toEqual([
    { args: { left: "/l", right: "/r", direction: "ltr", deleteExtras: true } },
  ]);
  expect(ui.main().querySelector(".batch-counts")!.textContent).toBe(
    "Copy L→R 1 · Copy R→L 0 · Del L 0 · Del R 2 · skip 0 · ambiguous 0",
  );
  const rows = [...ui.main().querySelectorAll(".batch-table tbody tr")].map((r) => r.textContent);
  expect(rows).toEqual(["Copy L→Ra/new.txtmissing", "Delete Rold1.txtextra", "Delete Rold2.txtextra"]);

  fireEvent.click(ui.applyButton());
  const confirm = ui.confirm()!;
  expect(confirm.textContent).toContain("This sync will delete 2 file(s)");
  fireEvent.click(within(confirm).getByRole("button", { name: translate("sync.cancel") }));
  await settle();
  expect(ui.confirm()).toBeNull();
  expect(ui.backend.calls("sync_apply_cmd")).toEqual([]);

  fireEvent.click(ui.applyButton());
  const yes = within(ui.confirm()!).getByRole("button", { name: translate("sync.confirmDeleteYes") });
  fireEvent.click(yes);
  fireEvent.click(yes);
  await settle();
  expect(ui.backend.calls("sync_apply_cmd")).toHaveLength(1);
  expect(ui.applied).toEqual([[{ done: 3, failed: 0, errors: [] }, "/l", "/r"]]);
});

test("the mirror box is off and disabled under two-way and comes back; every edit drops the plan", async () => {
  const ui = setup(planOf(ops.slice(0, 1)));
  fireEvent.click(ui.mirror());
  await ui.scan();
  expect(ui.applyButton().disabled).toBe(false);
  ui.direction("both");
  expect(ui.mirror().checked).toBe(false);
  expect(ui.mirror().disabled).toBe(true);
  expect(ui.main().querySelector(".batch-counts")).toBeNull();
  expect(ui.applyButton().disabled).toBe(true);
  await ui.scan();
  expect(ui.backend.calls("sync_preview_cmd").at(-1)).toEqual({
    args: { left: "/l", right: "/r", direction: "both", deleteExtras: true },
  });
  ui.direction("ltr");
  expect(ui.mirror().checked).toBe(true);

  await ui.scan();
  fireEvent.change(within(ui.main()).getByLabelText(translate("sync.left")), { target: { value: "/l2" } });
  expect(ui.main().querySelector(".batch-table")).toBeNull();
  expect(ui.applyButton().disabled).toBe(true);
});

test.each([
  ["only skipped files: counts but no table", planOf([], { skip: 4 }), null],
  [
    "a truncated plan: the warning and its tooltip",
    planOf(ops.slice(0, 1), { truncated: true }),
    translate("sync.truncated"),
  ],
])("Apply stays disabled for %s", async (_, plan, tooltip) => {
  const ui = setup(plan);
  await ui.scan();
  expect(ui.main().querySelector(".batch-counts")).not.toBeNull();
  expect(ui.main().querySelector(".sync-warn")?.textContent ?? null).toBe(tooltip);
  expect(ui.main().querySelector(".batch-table") !== null).toBe(plan.ops.length > 0);
  expect(ui.applyButton().disabled).toBe(true);
  expect(ui.applyButton().getAttribute("title")).toBe(tooltip);
});

test("scan is disabled while a folder is blank or a scan runs; a refusal is shown in the note", async () => {
  const ui = setup(planOf([]), { left: "/a", right: " " });
  expect(ui.scanButton().disabled).toBe(true);
  fireEvent.change(within(ui.main()).getByLabelText(translate("sync.right")), { target: { value: "/a" } });
  ui.backend.override("sync_preview_cmd", () => {
    throw { code: "sameDir", message: "left and right are the same directory" };
  });
  ui.backend.hold("sync_preview_cmd");
  fireEvent.click(ui.scanButton());
  await settle();
  expect(within(ui.main()).getByRole("button", { name: translate("sync.scanning") })).toHaveProperty("disabled", true);
  await act(async () => ui.backend.held[0].release());
  await settle();
  expect(ui.main().querySelector(".batch-note")!.textContent).toBe(
    "Operation failed (left and right are the same directory)",
  );
  expect(ui.scanButton().disabled).toBe(false);
});

test("a scan answered after an edit is not shown as the plan of the edited form", async () => {
  const ui = setup(planOf(ops.slice(0, 1)));
  ui.backend.hold("sync_preview_cmd");
  fireEvent.click(ui.scanButton());
  await settle();
  fireEvent.change(within(ui.main()).getByLabelText(translate("sync.right")), { target: { value: "/other" } });
  await act(async () => ui.backend.held[0].release());
  await settle();
  expect(ui.main().querySelector(".batch-counts")).toBeNull();
  expect(ui.applyButton().disabled).toBe(true);
});
