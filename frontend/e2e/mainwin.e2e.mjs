// The main window against the real back end: layouts, navigation, sorting, search, inline
// rename, changes on disk, the keyboard, a folder of 20000 entries, both themes and languages.
import {
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  renameSync,
  symlinkSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { expect, skip, test, waitFor } from "./harness.mjs";
import { foot, names, openWindow, seed, stateFile } from "./window.mjs";

/** A small tree: folders alpha and beta, files of known sizes and times. */
function tree(server) {
  const root = join(server.home, "tree");
  mkdirSync(join(root, "alpha", "deep"), { recursive: true });
  mkdirSync(join(root, "beta"), { recursive: true });
  const files = [
    ["apple.txt", 300, 3],
    ["banana.md", 100, 1],
    ["cherry.js", 200, 2],
  ];
  for (const [name, size, day] of files) {
    const path = join(root, name);
    writeFileSync(path, "x".repeat(size));
    const t = new Date(2024, 0, day);
    utimesSync(path, t, t);
  }
  writeFileSync(join(root, "alpha", "deep", "needle.txt"), "found me");
  return root;
}

/** Resolves once the back end's log says it watches `dir`, so changes made after it are seen. */
async function watched(server, dir) {
  const logs = join(server.home, ".local/state/com.corvane.app/logs");
  await waitFor(() => {
    if (!existsSync(logs)) return false;
    return readdirSync(logs).some((f) =>
      readFileSync(join(logs, f), "utf8").includes(`watching directory dir="${dir}"`),
    );
  }, `the watch on ${dir}`);
}

/** Whether the back end has `cmd` (some commands come with later work). */
async function hasCommand(page, cmd) {
  const answer = await page.evaluate(
    (c) =>
      window.__corvaneHost.invoke(c, {}).then(
        () => "",
        (e) => String(e),
      ),
    cmd,
  );
  return answer !== `Command ${cmd} not found`;
}

test("mainwin: open folders, go up, search and rename inline", async (ctx) => {
  const server = await ctx.startServer();
  const root = tree(server);
  seed(server, { panes: [root] });
  const { page, errors } = await openWindow(ctx, server);
  expect(await names(page)).toEqual(["alpha", "beta", "apple.txt", "banana.md", "cherry.js"]);

  await page.dblclick(".row:has-text('alpha')");
  await waitFor(async () => (await foot(page)) === join(root, "alpha"), "alpha");
  expect(await names(page)).toEqual(["deep"]);
  await page.click("section.pane .pane-foot");
  await page.keyboard.press("Backspace");
  await waitFor(async () => (await foot(page)) === root, "going up");
  await page.dblclick(".row:has-text('beta')");
  await waitFor(async () => (await foot(page)) === join(root, "beta"), "beta");
  await page.click("[aria-label='Up']");
  await waitFor(async () => (await foot(page)) === root, "going up by the button");
  await page.click("[aria-label='Back']");
  await waitFor(async () => (await foot(page)) === join(root, "beta"), "back");

  await page.click("[aria-label='Forward']");
  await waitFor(async () => (await foot(page)) === root, "forward");
  await page.fill(".filter-input", "needle");
  await page.press(".filter-input", "Enter");
  await page.waitForSelector(".trunc-note:has-text('needle')");
  expect(await names(page)).toEqual(["needle.txt"]);
  await page.press(".filter-input", "Escape");
  await page.fill(".filter-input", "");

  await page.click(".row:has-text('banana.md')");
  await page.keyboard.press("F2");
  await page.fill(".rename-input", "blueberry.md");
  await page.keyboard.press("Enter");
  await waitFor(async () => (await names(page)).includes("blueberry.md"), "the renamed row");
  expect(existsSync(join(root, "blueberry.md")) && !existsSync(join(root, "banana.md"))).toBe(true);
  expect(await page.textContent(".status-note")).toBe("Rename — banana.md → blueberry.md");
  expect(errors).toEqual([]);
});

test("mainwin: a link to a folder is shown and opened as a folder, under the link's own path", async (ctx) => {
  const server = await ctx.startServer();
  const root = tree(server);
  symlinkSync(join(root, "alpha"), join(root, "linked"));
  symlinkSync(join(root, "apple.txt"), join(root, "to-apple"));
  seed(server, { panes: [root] });
  const { page } = await openWindow(ctx, server);
  const typeOf = (name) => page.$eval(`.row:has(.name-text:text-is('${name}')) .col-type`, (c) => c.textContent);
  expect(await names(page)).toEqual(["alpha", "beta", "linked", "apple.txt", "banana.md", "cherry.js", "to-apple"]);
  expect([await typeOf("linked"), await typeOf("to-apple")]).toEqual(["Folder", "File"]);
  await page.dblclick(".row:has(.name-text:text-is('linked'))");
  await waitFor(async () => (await foot(page)) === join(root, "linked"), "the link's folder");
  expect(await names(page)).toEqual(["deep"]);
});

test("mainwin: sort by every column, stored for the folder", async (ctx) => {
  const server = await ctx.startServer();
  const root = tree(server);
  seed(server, { panes: [root] });
  const { page } = await openWindow(ctx, server);
  if (!(await hasCommand(page, "folder_view_set_cmd"))) {
    skip("this build has no folder_view_set_cmd yet");
  }
  const sortBy = async (label) => {
    const before = JSON.stringify(await names(page));
    await page.click(`th button:text-is("${label}"), th button:text-is("${label} ↑"), th button:text-is("${label} ↓")`);
    await waitFor(async () => JSON.stringify(await names(page)) !== before, `sorting by ${label}`);
    return (await names(page)).slice(2);
  };
  expect(await sortBy("Size")).toEqual(["banana.md", "cherry.js", "apple.txt"]);
  expect(await sortBy("Size")).toEqual(["apple.txt", "cherry.js", "banana.md"]);
  expect(await sortBy("Modified")).toEqual(["banana.md", "cherry.js", "apple.txt"]);
  expect(await sortBy("Type")).toEqual(["cherry.js", "banana.md", "apple.txt"]);
  expect(await sortBy("Name")).toEqual(["apple.txt", "banana.md", "cherry.js"]);
  const saved = JSON.parse(readFileSync(stateFile(server), "utf8"));
  expect(saved.folderViews[root].sortBy).toBe("name");
});

test("mainwin: a file made outside appears, and the keyboard selects and goes up", async (ctx) => {
  const server = await ctx.startServer();
  const root = tree(server);
  seed(server, { panes: [root] });
  const { page } = await openWindow(ctx, server);
  await watched(server, root);
  writeFileSync(join(root, "dropped-in.txt"), "new");
  await waitFor(async () => (await names(page)).includes("dropped-in.txt"), "the new file through fs-changed");
  renameSync(join(root, "dropped-in.txt"), join(root, "zz.txt"));
  await waitFor(async () => (await names(page)).includes("zz.txt"), "the renamed file");

  await page.click("section.pane .pane-foot");
  await page.keyboard.type("ch");
  await waitFor(
    async () => (await page.textContent(".status-sel")) === "Selected: cherry.js",
    "cherry.js by type-ahead",
  );
  await page.keyboard.press("Control+a");
  await waitFor(async () => (await page.textContent(".status-sel")) === "6 selected", "all six selected");
  await page.dblclick(".row:has-text('beta')");
  await waitFor(async () => (await foot(page)) === join(root, "beta"), "beta");
  await page.keyboard.press("Backspace");
  await waitFor(async () => (await foot(page)) === root, "going up by key");
});

test("mainwin: a change in the folder on show keeps the list where the user scrolled it", async (ctx) => {
  const server = await ctx.startServer();
  const dir = join(server.home, "busy");
  mkdirSync(dir);
  for (let i = 0; i < 2000; i++) writeFileSync(join(dir, `f${String(i).padStart(5, "0")}.txt`), "");
  seed(server, { panes: [dir] });
  const { page } = await openWindow(ctx, server);
  await watched(server, dir);
  await page.$eval(".listwrap", (el) => (el.scrollTop = 3000));
  await page.waitForSelector(".row:has-text('f00100.txt')");
  writeFileSync(join(dir, "new.txt"), "");
  await waitFor(
    async () => (await page.textContent(".statusbar")).includes("2001 items"),
    "the new file through fs-changed",
  );
  expect(await page.$eval(".listwrap", (el) => el.scrollTop)).toBe(3000);
  expect((await names(page)).includes("f00100.txt")).toBe(true);
});

test("mainwin: in the dual-pane scheme F5 copies the selection into the other pane", async (ctx) => {
  const server = await ctx.startServer();
  const root = tree(server);
  const dest = join(server.home, "dest");
  mkdirSync(dest);
  seed(server, { layout: "two", panes: [root, dest], prefs: { keymap: "dualpane" } });
  const { page } = await openWindow(ctx, server);
  await page.click("section.pane >> nth=0 >> .row:has-text('apple.txt')");
  await page.keyboard.press("F5");
  await waitFor(async () => (await names(page, 1)).includes("apple.txt"), "the copy in the other pane");
  expect(readFileSync(join(dest, "apple.txt"), "utf8")).toBe("x".repeat(300));
  expect(await page.textContent(".status-note")).toBe("Copied 1 item(s)");
});

test("mainwin: every layout, in both themes and both languages", async (ctx) => {
  const server = await ctx.startServer();
  const root = tree(server);
  for (const [theme, lang] of [
    ["dark", "en"],
    ["light", "zh"],
  ]) {
    seed(server, { layout: "one", panes: [root], prefs: { theme, lang } });
    const { page } = await openWindow(ctx, server);
    expect(await page.evaluate(() => document.documentElement.classList.contains("light"))).toBe(theme === "light");
    const size = lang === "zh" ? "大小" : "Size";
    expect(await page.textContent("th.col-size")).toBe(size);
    for (const layout of ["one", "two", "three", "grid"]) {
      await page.click(".toolbar .tbtn >> nth=0");
      await page.click(`.layout-menu .ctx-item >> nth=${["one", "two", "three", "grid"].indexOf(layout)}`);
      await page.waitForFunction(
        (n) => document.querySelectorAll("section.pane .row").length >= n * 5,
        { one: 1, two: 2, three: 3, grid: 4 }[layout],
      );
      expect(await page.getAttribute(".panes", "class")).toBe(`panes layout-${layout}`);
      await ctx.screenshot(page, `mainwin-${layout}-${theme}-${lang}`);
    }
    // The workspace is saved after the panes are drawn.
    const want = JSON.stringify({ layout: "grid", panes: [root, root, root, root].map((path) => ({ path })) });
    await waitFor(
      () => JSON.stringify(JSON.parse(readFileSync(stateFile(server), "utf8")).workspace) === want,
      "the saved grid",
    );
    await page.close();
  }
});

test("mainwin: a folder of 20000 entries draws a window of rows and scrolls to its end", async (ctx) => {
  const server = await ctx.startServer();
  const big = join(server.home, "big");
  mkdirSync(big);
  for (let i = 0; i < 20000; i++) writeFileSync(join(big, `f${String(i).padStart(5, "0")}.txt`), "");
  seed(server, { panes: [big] });
  const { page } = await openWindow(ctx, server);
  const drawn = await page.$$eval(".row", (rows) => rows.length);
  if (drawn > 60) throw new Error(`${drawn} rows drawn for 20000 entries`);
  expect(await page.textContent(".statusbar")).toContain("20000 items");
  await page.$eval(".listwrap", (el) => (el.scrollTop = el.scrollHeight));
  await page.waitForSelector(".row:has-text('f19999.txt')");
  await ctx.screenshot(page, "mainwin-20000-end");
});
