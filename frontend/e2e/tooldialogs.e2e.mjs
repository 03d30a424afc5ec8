// The batch-rename, folder-sync and template dialogs and the popup-menu page against the real
// back end: real folders renamed, synchronised (deletions into the test HOME's trash) and filled
// from templates, each dialog shown with a real preview in both themes.
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test, waitFor } from "./harness.mjs";
import { panesStarted } from "./window.mjs";
import { writeState } from "./seedState.mjs";

function seed(server, { layout = "one", panes = [], theme = "dark" } = {}) {
  writeState(server.home, { layout, panes, prefs: { theme } });
}

function folder(server, name, files = {}) {
  const dir = join(server.home, name);
  mkdirSync(dir, { recursive: true });
  for (const [file, content] of Object.entries(files)) writeFileSync(join(dir, file), content);
  return dir;
}

async function openWindow(ctx, server) {
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.waitForFunction(panesStarted);
  return { page, errors };
}

const note = (page) => page.textContent(".status-note");
const rows = (page) =>
  page.$$eval("dialog[open] .batch-table tbody tr", (trs) =>
    trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent)),
  );
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__corvaneHost.emit(e, p), [event, payload]);
const trash = (server) => join(server.home, ".local/share/Trash/files");

/** Selects every entry of the first pane and opens the batch-rename dialog. */
async function openBatch(page) {
  await page.click("section.pane >> nth=0 >> .row >> nth=0");
  await page.keyboard.press("Control+a");
  await page.keyboard.press("F2");
  await page.waitForSelector("dialog[open] .batch-rules");
}

const rule = (page, i) => page.locator("dialog[open] .rule-row").nth(i);

/** A regex rule that drops the digits, then numbering at the end with two digits. */
async function regexAndNumbering(page) {
  const first = rule(page, 0);
  await first.getByLabel("Find").fill("\\d+");
  await first.getByLabel("Regex").check();
  await page.selectOption("dialog[open] .batch-add", "number");
  const second = rule(page, 1);
  await second.getByLabel("Digits").fill("2");
  await second.getByLabel("Separator").fill("_");
}

test("batch rename: a regex rule with numbering, previewed and applied on a real folder", async (ctx) => {
  const server = await ctx.startServer();
  const dir = folder(server, "photos", { "a1.txt": "A", "b22.txt": "B", "c333.txt": "C" });
  seed(server, { panes: [dir] });
  const { page, errors } = await openWindow(ctx, server);
  await openBatch(page);
  expect(await page.textContent("dialog[open] .dlg-title")).toBe("Batch Rename (3 items)");
  await waitFor(
    async () =>
      (await page.textContent("dialog[open] .batch-note")) === "Invalid rename rule (bad regex or out-of-range option)",
    "the badRule note",
  );
  expect(await page.isDisabled("dialog[open] .btn-primary")).toBe(true);

  await regexAndNumbering(page);
  const want = [
    ["a1.txt", "a_01.txt", "Rename"],
    ["b22.txt", "b_02.txt", "Rename"],
    ["c333.txt", "c_03.txt", "Rename"],
  ];
  await waitFor(async () => JSON.stringify(await rows(page)) === JSON.stringify(want), "the preview");
  expect(await page.textContent("dialog[open] .batch-counts")).toBe("Rename 3 · unchanged 0 · conflicts 0 · invalid 0");

  await page.click("dialog[open] .btn-primary");
  await waitFor(async () => (await note(page)) === "Batch rename finished: 3 succeeded, 0 failed", "the note");
  expect(await page.$("dialog[open]")).toBe(null);
  expect(readdirSync(dir).sort()).toEqual(["a_01.txt", "b_02.txt", "c_03.txt"]);
  expect(readFileSync(join(dir, "b_02.txt"), "utf8")).toBe("B");
  await waitFor(
    async () => (await page.textContent("section.pane .row >> nth=0")).includes("a_01.txt"),
    "the reloaded pane",
  );

  // A bad expression shows the back end's refusal.
  await openBatch(page);
  await rule(page, 0).getByLabel("Find").fill("(");
  await rule(page, 0).getByLabel("Regex").check();
  await waitFor(
    async () =>
      (await page.textContent("dialog[open] .batch-note")) === "Invalid rename rule (bad regex or out-of-range option)",
    "the regex refusal",
  );
  expect(errors).toEqual([]);
});

test("batch rename: two names swapped through three rules", async (ctx) => {
  const server = await ctx.startServer();
  const dir = folder(server, "swap", { "x.txt": "was x", "y.txt": "was y" });
  seed(server, { panes: [dir] });
  const { page } = await openWindow(ctx, server);
  await openBatch(page);
  for (const [i, [find, to]] of [
    ["x", "z"],
    ["y", "x"],
    ["z", "y"],
  ].entries()) {
    if (i > 0) await page.selectOption("dialog[open] .batch-add", "replace");
    await rule(page, i).getByLabel("Find").fill(find);
    await rule(page, i).getByLabel("with").fill(to);
  }
  const want = [
    ["x.txt", "y.txt", "Rename"],
    ["y.txt", "x.txt", "Rename"],
  ];
  await waitFor(async () => JSON.stringify(await rows(page)) === JSON.stringify(want), "the swap preview");
  await page.click("dialog[open] .btn-primary");
  await waitFor(async () => (await note(page)) === "Batch rename finished: 2 succeeded, 0 failed", "the note");
  expect(readFileSync(join(dir, "x.txt"), "utf8")).toBe("was y");
  expect(readFileSync(join(dir, "y.txt"), "utf8")).toBe("was x");
});

/** Scans in the open sync dialog and resolves with its counts line. */
async function scan(page) {
  await page.click("dialog[open] .sync-form .btn");
  await page.waitForSelector("dialog[open] .batch-counts, dialog[open] .batch-note");
  const counts = await page.$("dialog[open] .batch-counts");
  return counts && counts.textContent();
}

test("sync: each direction previewed and applied, deletions in the trash, both panes refreshed", async (ctx) => {
  const server = await ctx.startServer();
  const left = folder(server, "left", { "new.txt": "n", "same.txt": "s" });
  const right = folder(server, "right", { "same.txt": "s", "extra1.txt": "e1", "extra2.txt": "e2" });
  const t = new Date(2024, 0, 1);
  for (const d of [left, right]) utimesSync(join(d, "same.txt"), t, t);
  seed(server, { layout: "two", panes: [left, right] });
  const { page, errors } = await openWindow(ctx, server);
  const openSync = async () => {
    await page.click(`.tbtn[title="Folder Sync"]`);
    await page.waitForSelector("dialog[open] .sync-form");
  };

  await openSync();
  expect(await page.inputValue("dialog[open] .sync-form input >> nth=0")).toBe(left);
  expect(await page.inputValue("dialog[open] .sync-form input >> nth=1")).toBe(right);
  await page.check("dialog[open] .sync-mirror input");
  expect(await scan(page)).toBe("Copy L→R 1 · Copy R→L 0 · Del L 0 · Del R 2 · skip 1 · ambiguous 0");
  expect((await rows(page)).sort()).toEqual([
    ["Copy L→R", "new.txt", "missing"],
    ["Delete R", "extra1.txt", "extra"],
    ["Delete R", "extra2.txt", "extra"],
  ]);
  await page.click("dialog[open] .dlg-actions .btn-primary");
  expect(await page.textContent("dialog[open] >> nth=1 >> .dlg-note")).toContain("This sync will delete 2 file(s)");
  await page.click(`dialog[open] .btn-danger:text-is("Delete & Sync")`);
  await waitFor(async () => (await note(page)) === "Sync finished: 3 succeeded, 0 failed", "the ltr note");
  expect(readdirSync(right).sort()).toEqual(["new.txt", "same.txt"]);
  expect(readdirSync(trash(server)).sort()).toEqual(["extra1.txt", "extra2.txt"]);
  await waitFor(
    async () => (await page.textContent("section.pane >> nth=1 >> .listwrap")).includes("new.txt"),
    "the right pane refreshed",
  );

  writeFileSync(join(right, "only-right.txt"), "r");
  writeFileSync(join(left, "left-extra.txt"), "l");
  await openSync();
  await page.selectOption("dialog[open] .sync-form select", "rtl");
  await page.check("dialog[open] .sync-mirror input");
  expect(await scan(page)).toBe("Copy L→R 0 · Copy R→L 1 · Del L 1 · Del R 0 · skip 2 · ambiguous 0");
  await page.click("dialog[open] .dlg-actions .btn-primary");
  await page.click(`dialog[open] .btn-danger:text-is("Delete & Sync")`);
  await waitFor(async () => (await note(page)) === "Sync finished: 2 succeeded, 0 failed", "the rtl note");
  expect(readFileSync(join(left, "only-right.txt"), "utf8")).toBe("r");
  expect(existsSync(join(trash(server), "left-extra.txt"))).toBe(true);
  await waitFor(
    async () => (await page.textContent("section.pane >> nth=0 >> .listwrap")).includes("only-right.txt"),
    "the left pane refreshed",
  );

  writeFileSync(join(left, "l2.txt"), "l2");
  writeFileSync(join(right, "r2.txt"), "r2");
  await openSync();
  await page.selectOption("dialog[open] .sync-form select", "both");
  expect(await page.isDisabled("dialog[open] .sync-mirror input")).toBe(true);
  expect(await scan(page)).toMatch(/^Copy L→R 1 · Copy R→L 1 · Del L 0 · Del R 0 /);
  await page.click("dialog[open] .dlg-actions .btn-primary");
  // The note reads as the last one did: the dialog's closing marks this apply's end.
  await waitFor(async () => (await page.$("dialog[open]")) === null, "the two-way apply");
  expect(await note(page)).toBe("Sync finished: 2 succeeded, 0 failed");
  expect(readFileSync(join(right, "l2.txt"), "utf8")).toBe("l2");
  expect(readFileSync(join(left, "r2.txt"), "utf8")).toBe("r2");
  expect(errors).toEqual([]);
});

test("sync: the same folder on both sides is refused with the back end's reason", async (ctx) => {
  const server = await ctx.startServer();
  const only = folder(server, "only", { "a.txt": "a" });
  seed(server, { layout: "two", panes: [only, only] });
  const { page } = await openWindow(ctx, server);
  await page.click(`.tbtn[title="Folder Sync"]`);
  expect(await page.inputValue("dialog[open] .sync-form input >> nth=1")).toBe("");
  expect(await page.isDisabled("dialog[open] .sync-form .btn")).toBe(true);
  await page.fill("dialog[open] .sync-form input >> nth=1", only);
  await scan(page);
  expect(await page.textContent("dialog[open] .batch-note")).toBe(
    "Operation failed (left and right are the same directory)",
  );
});

test("templates: a file created from each starter template", async (ctx) => {
  const server = await ctx.startServer();
  const dir = folder(server, "work", { "keep.txt": "" });
  seed(server, { panes: [dir] });
  const { page } = await openWindow(ctx, server);
  const open = async () => {
    await emit(page, "ctx-app-action", { action: "newFromTemplate", path: dir, paneId: 0 });
    await page.waitForSelector("dialog[open] .tpl-card");
  };
  await open();
  const names = await page.$$eval("dialog[open] .tpl-name", (els) => els.map((e) => e.textContent));
  expect(names.length).toBe(3);
  expect(await page.textContent("dialog[open] .tpl-sub")).toBe("New in work");
  for (const name of names) {
    if (!(await page.$("dialog[open] .tpl-card"))) await open();
    await page.click(`dialog[open] .tpl-card[title="${name}"]`);
    await waitFor(async () => (await note(page)) === `Created ${name}`, `the note for ${name}`);
    expect(existsSync(join(dir, name))).toBe(true);
    await waitFor(async () => (await page.textContent("section.pane .listwrap")).includes(name), `${name} in the pane`);
  }
  // The same template again gets a free name; the note still names the template.
  await open();
  await page.click(`dialog[open] .tpl-card[title="${names[0]}"]`);
  // The note of the earlier copy stays until this answer comes; the answer comes after the file.
  await waitFor(async () => (await note(page)) === `Created ${names[0]}`, "the note for the second copy");
  expect(readdirSync(dir).length).toBe(5);
});

test("batch rename: the rules stay in place when the preview arrives", async (ctx) => {
  const server = await ctx.startServer();
  const dir = folder(server, "still", { "a1.txt": "A", "b2-with-a-rather-long-name-for-the-preview-table.txt": "B" });
  seed(server, { panes: [dir] });
  const { page } = await openWindow(ctx, server);
  await openBatch(page);
  const top = () =>
    page.$eval("dialog[open] .rule-row input[type=checkbox]", (box) => {
      const r = box.getBoundingClientRect();
      return `${r.left},${r.top}`;
    });
  const before = await top();
  await page.waitForSelector("dialog[open] .batch-counts, dialog[open] .batch-note");
  expect(await top()).toBe(before);
  // Nor does the table of the plan when it first appears.
  await rule(page, 0).getByLabel("Find").fill("1");
  await page.waitForSelector("dialog[open] .batch-table");
  expect(await top()).toBe(before);
});

test("tool dialogs: each with a real preview, in both themes", async (ctx) => {
  const server = await ctx.startServer();
  const left = folder(server, "shots-left", { "report.txt": "r", "IMG_0001.jpg": "1", "IMG_0002.jpg": "2" });
  const right = folder(server, "shots-right", { "stale.txt": "s" });
  for (const theme of ["dark", "light"]) {
    seed(server, { layout: "two", panes: [left, right], theme });
    const { page } = await openWindow(ctx, server);
    await openBatch(page);
    await regexAndNumbering(page);
    await page.waitForSelector("dialog[open] .batch-table .st-ok");
    await ctx.screenshot(page, `dialog-batch-rename-${theme}`);
    await page.keyboard.press("Escape");

    await page.click(`.tbtn[title="Folder Sync"]`);
    await page.check("dialog[open] .sync-mirror input");
    await scan(page);
    await ctx.screenshot(page, `dialog-sync-${theme}`);
    await page.click("dialog[open] .dlg-actions .btn-primary");
    await page.waitForSelector(`dialog[open] .btn-danger`);
    await ctx.screenshot(page, `dialog-sync-confirm-${theme}`);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");

    await emit(page, "ctx-app-action", { action: "newFromTemplate", path: left, paneId: 0 });
    await page.waitForSelector("dialog[open] .tpl-card");
    await ctx.screenshot(page, `dialog-template-${theme}`);
    await page.keyboard.press("Escape");
    await waitFor(async () => (await page.$("dialog[open]")) === null, "every dialog closed");
  }
});

/** Opens the popup page with the given locale and OS colour scheme, recording its commands. */
async function openPopup(ctx, server, { locale = "en-US", scheme = "dark" } = {}) {
  const page = await ctx.newPage();
  const sent = [];
  page.on("websocket", (ws) =>
    ws.on("framesent", (f) => {
      try {
        const msg = JSON.parse(String(f.payload));
        if (msg.cmd) sent.push(msg);
      } catch {
        // Frames that are not JSON carry no command.
      }
    }),
  );
  await page.addInitScript((l) => Object.defineProperty(navigator, "language", { get: () => l }), locale);
  await page.emulateMedia({ colorScheme: scheme });
  await page.setViewportSize({ width: 320, height: 240 });
  await page.goto(server.url);
  await page.goto(`${server.origin}/tray-menu.html`);
  await page.waitForSelector("#items .item");
  await waitFor(() => sent.some((m) => m.cmd === "resize_tray_menu"), "the resize");
  return { page, sent };
}

test("popup page: its three actions, sized to fit, following the OS; quit ends the program with 0", async (ctx) => {
  const server = await ctx.startServer();
  const zh = await openPopup(ctx, server, { locale: "zh-CN" });
  expect(await zh.page.$$eval(".item .label", (els) => els.map((e) => e.textContent))).toEqual([
    "首选项…",
    "检查更新",
    "退出",
  ]);

  const { page, sent } = await openPopup(ctx, server, { locale: "de-DE" });
  const items = await page.$$eval(".item", (els) =>
    els.map((e) => [e.dataset.action, e.textContent, e.getAttribute("role")]),
  );
  expect(items).toEqual([
    ["settings", "Preferences…", "menuitem"],
    ["check-updates", "Check for Updates", "menuitem"],
    ["quit", "Quit", "menuitem"],
  ]);
  const colours = await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.style.color = "var(--danger)";
    document.body.append(probe);
    const danger = getComputedStyle(probe).color;
    return [...document.querySelectorAll(".item .label")].map((l) => getComputedStyle(l).color === danger);
  });
  expect(colours).toEqual([false, false, true]);
  expect(await page.textContent("#ver")).toMatch(/^\d+\.\d+\.\d+/);
  const height = await page.evaluate(() => Math.ceil(document.getElementById("menu").scrollHeight) + 2);
  expect(sent.find((m) => m.cmd === "resize_tray_menu").args).toEqual({ width: 292, height });
  await page.waitForSelector("#menu.show");
  await ctx.screenshot(page, "popup-menu-dark");

  await page.click(".logo");
  await page.keyboard.press("Escape");
  await waitFor(() => sent.some((m) => m.cmd === "tray_menu_action"), "the hide");
  expect(sent.filter((m) => m.cmd === "tray_menu_action").map((m) => m.args)).toEqual([{ action: "hide" }]);

  expect(await page.evaluate(() => document.documentElement.classList.contains("light"))).toBe(false);
  await page.emulateMedia({ colorScheme: "light" });
  await waitFor(() => page.evaluate(() => document.documentElement.classList.contains("light")), "the light popup");
  await ctx.screenshot(page, "popup-menu-light");

  await page.click(`.item[data-action="quit"]`);
  expect(await server.exited).toEqual({ code: 0, signal: null });
});
