// The file, state, transfer, template and batch-rename commands on real folders, through the
// page's bridge and the real back end.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "./harness.mjs";

async function openMain(ctx, server = ctx.server) {
  const page = await ctx.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__corvaneHost !== undefined);
  return page;
}

const call = (page, cmd, args = {}) =>
  page.evaluate(
    ([c, a]) =>
      window.__corvaneHost.invoke(c, a).then(
        (ok) => ({ ok }),
        (error) => ({ error }),
      ),
    [cmd, args],
  );

test("state: a favourite survives a restart of the program", async (ctx) => {
  const first = await ctx.startServer();
  const dir = join(first.home, "work");
  mkdirSync(dir);
  const page = await openMain(ctx, first);
  const added = await call(page, "fav_add_cmd", { path: dir });
  expect(added.ok.favorites.map((f) => f.path)).toEqual([dir]);
  await first.stop();

  const env = {
    HOME: first.home,
    XDG_DATA_HOME: join(first.home, ".local/share"),
    XDG_STATE_HOME: join(first.home, ".local/state"),
    TMPDIR: join(first.home, "tmp"),
  };
  const second = await ctx.startServer(env);
  const again = await openMain(ctx, second);
  const state = await call(again, "state_get_cmd");
  expect(state.ok.favorites.map((f) => f.path)).toEqual([dir]);
});

test("files: list, search, preview, rename, trash and a change event on a real folder", async (ctx) => {
  const dir = join(ctx.server.home, "tree");
  mkdirSync(join(dir, "sub"), { recursive: true });
  writeFileSync(join(dir, "notes.txt"), "hello\n");
  writeFileSync(join(dir, "sub", "deep-notes.md"), "# deep\n");
  const page = await openMain(ctx);

  const listing = await call(page, "list_dir_cmd", { path: dir, showHidden: false, sortBy: "name", sortDir: "asc" });
  expect(listing.ok.entries.map((e) => e.name)).toEqual(["sub", "notes.txt"]);
  const found = await call(page, "search_cmd", { path: dir, query: "notes", showHidden: false });
  expect(found.ok.hits.map((h) => h.name).sort()).toEqual(["deep-notes.md", "notes.txt"]);
  const head = await call(page, "preview_cmd", { path: join(dir, "notes.txt") });
  expect(head.ok.text).toBe("hello\n");

  // The main window sends its own panes' folders to watch once it has started; ours go after.
  await page.waitForFunction(() => document.querySelector(".pane-foot-path")?.textContent.startsWith("/"));
  await page.evaluate((d) => {
    window.__changes = [];
    window.__corvaneHost.listen("fs-changed", (e) => window.__changes.push(e.payload ?? e));
    return window.__corvaneHost.invoke("watch_sync_cmd", { dirs: [d] });
  }, dir);
  // The watcher takes up a new list on its next wake; touch the folder until it reports.
  for (let i = 0; !(await page.evaluate(() => window.__changes.length > 0)); i++) {
    if (i === 50) throw new Error("no fs-changed event within 10 s");
    writeFileSync(join(dir, "new.txt"), String(i));
    await new Promise((r) => setTimeout(r, 200));
  }

  const renamed = await call(page, "rename_cmd", { parentDir: dir, oldName: "notes.txt", newName: "notes-1.txt" });
  expect(renamed.ok).toBe(join(dir, "notes-1.txt"));
  const refused = await call(page, "rename_cmd", { parentDir: dir, oldName: "new.txt", newName: "notes-1.txt" });
  expect(refused.error.code).toBe("destExists");
  expect(readFileSync(join(dir, "notes-1.txt"), "utf8")).toBe("hello\n");

  expect(await call(page, "trash_cmd", { path: join(dir, "new.txt") })).toEqual({ ok: null });
  expect(existsSync(join(ctx.server.home, ".local/share/Trash/files/new.txt"))).toBe(true);

  const log = await call(page, "state_log_cmd", { max: 5 });
  expect(log.ok.slice(0, 2).map((e) => e.action)).toEqual(["trash", "rename"]);
});

test("transfers and templates: copy and move between two folders, new files from templates", async (ctx) => {
  const a = join(ctx.server.home, "a");
  const b = join(ctx.server.home, "b");
  mkdirSync(join(a, "folder"), { recursive: true });
  mkdirSync(b);
  writeFileSync(join(a, "one.txt"), "1");
  writeFileSync(join(a, "folder", "two.txt"), "2");
  const page = await openMain(ctx);

  const copied = await call(page, "fs_transfer", { args: { src: join(a, "one.txt"), destDir: b, action: "copy" } });
  expect(copied.ok.dest).toBe(join(b, "one.txt"));
  expect(existsSync(join(a, "one.txt"))).toBe(true);
  const again = await call(page, "fs_transfer", { args: { src: join(a, "one.txt"), destDir: b, action: "copy" } });
  expect(again.error.code).toBe("destExists");
  const moved = await call(page, "fs_transfer", { args: { src: join(a, "folder"), destDir: b, action: "move" } });
  expect(moved.ok.dest).toBe(join(b, "folder"));
  expect(readFileSync(join(b, "folder", "two.txt"), "utf8")).toBe("2");
  expect(existsSync(join(a, "folder"))).toBe(false);
  const intoSelf = await call(page, "fs_transfer", {
    args: { src: join(b, "folder"), destDir: join(b, "folder"), action: "copy" },
  });
  expect(intoSelf.error.code).toBe("intoSelf");

  const templates = await call(page, "template_list_cmd");
  const names = templates.ok.items.map((t) => t.name);
  expect(names.length).toBe(3);
  for (const name of names) {
    const made = await call(page, "template_create_cmd", { dir: b, name });
    expect(typeof made.ok).toBe("string");
    expect(existsSync(made.ok)).toBe(true);
  }
  const bad = await call(page, "template_create_cmd", { dir: b, name: "../x" });
  expect(bad.error.code !== undefined).toBe(true);
});

test("batch rename: preview and apply with numbering, a swap, and a refused conflict", async (ctx) => {
  const dir = join(ctx.server.home, "photos");
  mkdirSync(dir);
  for (const n of ["a.jpg", "b.jpg", "keep.txt"]) writeFileSync(join(dir, n), n);
  const page = await openMain(ctx);
  const item = (name) => ({ path: join(dir, name), name, isDir: false });

  const swap = {
    dir,
    items: [item("a.jpg"), item("b.jpg")],
    rules: [{ kind: "replace", find: "^(a|b)$", replacement: "x$1", regex: true, scope: "stem" }],
  };
  const preview = await call(page, "rename_batch_preview", { args: swap });
  expect(preview.ok.plan.entries.map((e) => e.to)).toEqual(["xa.jpg", "xb.jpg"]);
  expect(preview.ok.plan.canApply).toBe(true);

  const reverse = {
    dir,
    items: [item("a.jpg"), item("b.jpg")],
    rules: [
      { kind: "replace", find: "^a$|^b$", replacement: "t", regex: true, scope: "stem" },
      { kind: "number", position: "suffix", start: 1, step: 1, pad: 2, sep: "-" },
    ],
  };
  const applied = await call(page, "rename_batch_apply", { args: reverse });
  expect(applied.ok.report.done).toBe(2);
  expect(readdirSync(dir).sort()).toEqual(["keep.txt", "t-01.jpg", "t-02.jpg"]);

  const conflict = {
    dir,
    items: [item("t-01.jpg")],
    rules: [{ kind: "replace", find: "t-01.jpg", replacement: "keep.txt", scope: "all" }],
  };
  const blocked = await call(page, "rename_batch_apply", { args: conflict });
  expect(blocked.error.code).toBe("badPlan");
  expect(readFileSync(join(dir, "keep.txt"), "utf8")).toBe("keep.txt");
});
