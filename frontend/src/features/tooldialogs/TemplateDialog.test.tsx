import { act, fireEvent, render, within } from "@testing-library/react";
import { installDialogShim } from "../../components/dialogShim";
import { translate } from "../../i18n/translate";
import { FakeBackend } from "../../test/fakeBackend";
import { settle } from "../../test/render";
import { TemplateDialog } from "./TemplateDialog";

beforeAll(installDialogShim);

const LIST = {
  dir: "/data/templates",
  items: [
    { name: ".hidden", size: 0 },
    { name: "note.txt", size: 2048 },
  ],
};

async function setup(list: () => unknown = () => LIST) {
  const backend = new FakeBackend();
  backend.override("template_list_cmd", list);
  backend.override("template_create_cmd", (a) => {
    if (String(a.name).startsWith(".")) throw { code: "invalidName", message: "bad template name" };
    return `${a.dir}/${a.name}`;
  });
  backend.override("open_path_cmd", () => null);
  const created: [string, string][] = [];
  const closed: number[] = [];
  const view = render(
    <TemplateDialog dir="/home/u/work" onClose={() => closed.push(1)} onCreated={(...a) => created.push(a)} />,
  );
  await settle();
  const dialog = view.container.querySelector("dialog") as HTMLElement;
  return {
    backend,
    created,
    closed,
    dialog,
    cards: () => [...dialog.querySelectorAll<HTMLButtonElement>(".tpl-card")],
    error: () => dialog.querySelector(".dlg-error")?.textContent ?? null,
  };
}

test("cards show name and size; a click creates once, closes and names the template", async () => {
  const ui = await setup();
  expect(ui.dialog.querySelector(".tpl-sub")!.textContent).toBe("New in work");
  expect(ui.dialog.querySelector(".tpl-sub")!.getAttribute("title")).toBe("/home/u/work");
  expect(ui.cards().map((c) => c.textContent)).toEqual([".hidden0 B", "note.txt2.0 KB"]);

  ui.backend.hold("template_create_cmd");
  fireEvent.click(ui.cards()[1]);
  await settle();
  expect(ui.cards().every((c) => c.disabled)).toBe(true);
  fireEvent.click(ui.cards()[0]);
  await act(async () => ui.backend.held[0].release());
  await settle();
  expect(ui.backend.calls("template_create_cmd")).toEqual([{ dir: "/home/u/work", name: "note.txt" }]);
  expect(ui.created).toEqual([["/home/u/work/note.txt", "note.txt"]]);
  expect(ui.closed).toHaveLength(1);
});

test("a refused creation keeps the dialog open with its text; the footer button reveals the folder", async () => {
  const ui = await setup();
  fireEvent.click(ui.cards()[0]);
  await settle();
  expect(ui.error()).toBe(
    'This template\'s file name cannot be used for a new file: it must not begin with "." or hold invalid characters',
  );
  expect(ui.closed).toEqual([]);
  expect(ui.cards()[0].disabled).toBe(false);
  fireEvent.click(within(ui.dialog).getByRole("button", { name: translate("tpl.openFolder") }));
  await settle();
  expect(ui.backend.calls("open_path_cmd")).toEqual([{ path: "/data/templates", reveal: true }]);
});

test("a failed listing shows its text over an empty list, and neither open button opens anything", async () => {
  const ui = await setup(() => {
    throw { code: "permission", message: "denied" };
  });
  expect(ui.error()).toBe(translate("err.permission"));
  expect(ui.dialog.querySelector(".tpl-empty-text")!.textContent).toBe(translate("tpl.empty"));
  const buttons = within(ui.dialog).getAllByRole("button", { name: translate("tpl.openFolder") });
  expect(buttons).toHaveLength(1);
  fireEvent.click(buttons[0]);
  await settle();
  expect(ui.backend.calls("open_path_cmd")).toEqual([]);
});
