import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, homeEnv, test, waitFor } from "./harness.mjs";

async function openPage(ctx, server) {
  const page = await ctx.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__corvaneHost !== undefined);
  return page;
}

/** Calls a command from the page; a rejection comes back as its value under `rejected`. */
function call(page, cmd, args = {}) {
  return page.evaluate(([c, a]) => window.__corvaneHost.invoke(c, a).catch((rejected) => ({ rejected })), [cmd, args]);
}

test("collections: each edit answers the whole state, which a restart reads back", async (ctx) => {
  const first = await ctx.startServer();
  const page = await openPage(ctx, first);
  const docs = join(first.home, "files", "docs");
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, "a.txt"), "a");

  const edits = [
    ["shelf_add_cmd", { paths: [` ${join(docs, "a.txt")} `] }],
    ["side_group_add_cmd", { name: " Work " }],
    ["side_group_item_add_cmd", { id: "sg-1", path: docs }],
    ["shortcuts_set_cmd", { action: "rename", combo: "Shift + Ctrl + K" }],
    ["preset_add_cmd", { name: "Photos", preset: { viewMode: "icons" } }],
    [
      "folder_view_set_cmd",
      { path: `${docs}/`, patch: { viewMode: "columns", sortBy: null, sortDir: null, groupBy: null } },
    ],
    ["color_add_cmd", { rule: ["cr-1", "ext", ".TXT", "teal"] }],
    [
      "quick_launch_add_cmd",
      { entry: { id: "c-1", name: "True", program: "/bin/true", args: ["{dir}"], scope: "dir" } },
    ],
    ["quick_launch_set_enabled_cmd", { id: "builtin-terminal", enabled: false }],
  ];
  let state;
  for (const [cmd, args] of edits) {
    state = await call(page, cmd, args);
    expect(state.rejected).toBe(undefined);
  }
  expect(state.shelf.map((i) => [i.path, i.name, i.isDir])).toEqual([[join(docs, "a.txt"), "a.txt", false]]);
  expect(state.sideGroups).toEqual([{ id: "sg-1", name: "Work", items: [{ path: docs, name: "docs" }] }]);
  expect(state.shortcuts).toEqual({ rename: "Ctrl+Shift+K" });
  expect(state.viewPresets[0].id).toBe("vp-1");
  expect(state.folderViews).toEqual({ [docs]: { viewMode: "columns", sortBy: null, sortDir: null, groupBy: null } });
  expect(state.colorRules).toEqual([{ id: "cr-1", kind: "ext", value: ".TXT", color: "teal" }]);
  expect(state.quickLaunch.disabled).toEqual(["builtin-terminal"]);
  expect(await call(page, "side_group_rename_cmd", { id: "sg-9", name: "x" })).toEqual({
    rejected: { code: "notFound", message: "group not found: sg-9" },
  });
  expect((await call(page, "color_add_cmd", { rule: { id: "cr-2" } })).rejected).toBe(
    "invalid args `rule` for command `color_add_cmd`: missing field `kind`",
  );
  await first.stop();

  // The file holds exactly the last answer, and a new back end on the same folders reads it.
  const file = join(first.home, ".local/share/com.corvane.app/state.json");
  // The window itself lists folders and saves its workspace as it starts, so recents and the
  // workspace move on by themselves; every collection must be exactly as last answered.
  const collections = ({ recents, workspace, ...rest }) => rest;
  expect(collections(JSON.parse(readFileSync(file, "utf8")))).toEqual(collections(state));
  const second = await ctx.startServer(homeEnv(first.home));
  const again = await openPage(ctx, second);
  expect(collections(await call(again, "state_get_cmd"))).toEqual(collections(state));
  const shortcuts = await call(again, "shortcuts_list_cmd");
  expect(shortcuts[0]).toEqual({ action: "rename", overrideCombo: "Ctrl+Shift+K" });
});

test("collections: a quick-launch entry starts its program on a folder with an awkward name", async (ctx) => {
  const server = await ctx.startServer();
  const page = await openPage(ctx, server);
  const base = join(server.home, "launch");
  const folder = join(base, `-it's "q" $(touch PWNED); touch PWNED2\nline2`);
  mkdirSync(folder, { recursive: true });
  const record = join(base, "record");
  const program = join(base, "rec");
  // The fake program writes its working folder and arguments, NUL-separated.
  writeFileSync(
    program,
    `#!/bin/sh\nprintf '%s\\0' "$PWD" "$@" > '${record}.part'\nmv '${record}.part' '${record}'\n`,
    {
      mode: 0o755,
    },
  );

  const entry = { id: "c-rec", name: "Rec", program, args: ["{dir}", "--path={path}"], scope: "dir" };
  expect((await call(page, "quick_launch_add_cmd", { entry })).rejected).toBe(undefined);
  const rows = await call(page, "quick_launch_detect_cmd");
  expect(rows.at(-1)).toEqual({ ...entry, builtin: false, available: true, enabled: true });
  expect(rows.slice(0, 5).map((r) => r.id)).toEqual([
    "builtin-terminal",
    "builtin-gnome-terminal",
    "builtin-konsole",
    "builtin-code",
    "builtin-editor",
  ]);

  expect(await call(page, "quick_launch_open_cmd", { path: folder, entryId: "c-rec" })).toBe(null);
  await waitFor(() => existsSync(record), "record of the start");
  const parts = readFileSync(record, "utf8").split("\0").slice(0, -1);
  expect(parts).toEqual([realpathSync(folder), folder, `--path=${folder}`]);
  for (const trap of ["PWNED", "PWNED2"]) {
    expect(existsSync(join(folder, trap)) || existsSync(join(base, trap))).toBe(false);
  }
  expect(await call(page, "quick_launch_open_cmd", { path: "relative", entryId: "c-rec" })).toEqual({
    rejected: { code: "invalidPath", message: "path is not absolute: relative" },
  });
});
