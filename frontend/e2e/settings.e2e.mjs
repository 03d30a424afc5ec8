// The settings page against the real back end: every change takes effect at once and is in the
// state file, so a restarted program shows it; each card in both themes and both languages.
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, frames, homeEnv, test, waitFor } from "./harness.mjs";
import { panesStarted } from "./window.mjs";
import { stateDirOf, writeState } from "./seedState.mjs";

const stateDir = (server) => stateDirOf(server.home);
const readState = (server) => JSON.parse(readFileSync(join(stateDir(server), "state.json"), "utf8"));

function seed(server, { panes = [], prefs = {}, ...rest } = {}) {
  writeState(server.home, { ...rest, layout: "one", panes, prefs });
}

function folder(server, files = []) {
  const dir = join(server.home, "files");
  mkdirSync(join(dir, "sub.log"), { recursive: true });
  for (const name of files) writeFileSync(join(dir, name), "x");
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

/** Opens the settings page through the sidebar's footer item. */
async function openSettings(page) {
  await page.click(".side-foot [aria-label='Settings'], .side-foot [aria-label='设置']");
  await page.waitForSelector(".settings .set-card");
}

const section = (page, n) => page.click(`.set-nav-item >> nth=${n}`);
/** Back to the panes, once they have listed their folders again (they are drawn anew). */
async function back(page) {
  await page.click(".set-back");
  await page.waitForFunction(panesStarted);
}
const seg = (page, group, label) =>
  page.click(`[role=radiogroup][aria-label="${group}"] [role=radio]:text-is("${label}")`);
const inDialog = (selector) => `dialog[open] ${selector}`;

test("settings: theme and language apply at once and a restarted program keeps them", async (ctx) => {
  const first = await ctx.startServer();
  seed(first, { panes: [folder(first)] });
  const { page, errors } = await openWindow(ctx, first);
  await openSettings(page);
  const isLight = () => page.evaluate(() => document.documentElement.classList.contains("light"));
  expect(await isLight()).toBe(false);

  await seg(page, "Theme", "Light");
  expect(await isLight()).toBe(true);
  await seg(page, "Language", "中文");
  await page.waitForSelector(".set-nav-item.active:text-is('常规')");
  expect(await page.textContent(".set-title")).toBe("设置");
  await seg(page, "键位方案", "Dual Pane");
  await waitFor(() => readState(first).prefs.keymap === "dualpane", "the saved preferences");
  const { prefs } = readState(first);
  expect([prefs.theme, prefs.lang, prefs.keymap]).toEqual(["light", "zh", "dualpane"]);
  expect(errors).toEqual([]);
  await first.stop();

  const second = await ctx.startServer(homeEnv(first.home));
  const again = await openWindow(ctx, second);
  expect(
    await again.page.evaluate(() => [
      document.documentElement.classList.contains("light"),
      document.documentElement.dataset.lang,
    ]),
  ).toEqual([true, "zh"]);
  await openSettings(again.page);
  expect(await again.page.textContent("[role=radiogroup][aria-label='主题'] [aria-checked=true]")).toBe("浅色");
  expect(await again.page.textContent("[role=radiogroup][aria-label='键位方案'] [aria-checked=true]")).toBe(
    "Dual Pane",
  );
});

test("settings: a saved view preset applies its columns to the panes", async (ctx) => {
  const server = await ctx.startServer();
  seed(server, { panes: [folder(server, ["a.txt"])] });
  const { page } = await openWindow(ctx, server);
  await openSettings(page);
  await section(page, 1);
  await page.click("[role=switch]:text-is('Created')");
  await page.click(".btn-primary:text-is('Save as preset')");
  expect(await page.inputValue(inDialog("input"))).toBe("details");
  await page.fill(inDialog("input"), "With created");
  await page.click(inDialog(".btn-primary"));
  await page.waitForSelector(".sc-row:has-text('With created')");
  await page.click("[role=switch]:text-is('Created')");
  await waitFor(() => !readState(server).prefs.columns.includes("created"), "the column switched off");

  await page.click(".sc-row button:text-is('Apply')");
  await waitFor(() => readState(server).prefs.columns.includes("created"), "the preset's columns");
  expect(readState(server).viewPresets.map((p) => [p.id, p.name, p.columns])).toEqual([
    ["vp-1", "With created", ["size", "mtime", "type", "created"]],
  ]);
  await back(page);
  await page.waitForSelector("th.col-created");
});

test("settings: a colour rule tints a matching file in the pane", async (ctx) => {
  const server = await ctx.startServer();
  seed(server, { panes: [folder(server, ["report.log", "notes.txt"])] });
  const { page } = await openWindow(ctx, server);
  await openSettings(page);
  await section(page, 3);
  await page.click(".color-empty .btn-primary");
  await page.fill(inDialog("input"), ".LOG");
  await page.click(inDialog("[aria-label='red']"));
  await page.click(inDialog(".btn-primary"));
  await page.waitForSelector(".color-item .color-value:text-is('.LOG')");
  await back(page);
  await page.waitForSelector(".row .name-text:text-is('report.log')");
  const colours = await page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll(".row .name-text")].map((n) => [n.textContent, n.style.color])),
  );
  expect(colours).toEqual({ "sub.log": "", "notes.txt": "", "report.log": "var(--c-red)" });
});

test("settings: a recorded shortcut renames in the pane, and the old key no longer does", async (ctx) => {
  const server = await ctx.startServer();
  seed(server, { panes: [folder(server, ["a.txt"])] });
  const { page } = await openWindow(ctx, server);
  await openSettings(page);
  await section(page, 4);
  await page.click(".kbd-btn[aria-label='Refresh']");
  await page.keyboard.press("F2");
  expect(await page.textContent(".set-card > .set-error")).toBe('F2 is already used by "Rename"');
  await page.click(".kbd-btn[aria-label='Rename']");
  await page.keyboard.press("Control+Shift+K");
  await page.waitForSelector(".kbd-btn[aria-label='Rename']:text-is('Ctrl+Shift+K')");
  expect(readState(server).shortcuts).toEqual({ rename: "Ctrl+Shift+K" });

  await back(page);
  await page.click(".row:has-text('a.txt')");
  await page.keyboard.press("F2");
  await frames(page);
  expect(await page.locator(".rename-input").count()).toBe(0);
  await page.keyboard.press("Control+Shift+K");
  await page.waitForSelector(".rename-input");
});

test("settings: an arrow combination is stored and goes up in the pane", async (ctx) => {
  const server = await ctx.startServer();
  const dir = folder(server, ["a.txt"]);
  seed(server, { panes: [join(dir, "sub.log")] });
  const { page } = await openWindow(ctx, server);
  await openSettings(page);
  await section(page, 4);
  await page.click(".kbd-btn[aria-label='Go up']");
  await page.keyboard.press("Alt+ArrowUp");
  await page.waitForSelector(".kbd-btn[aria-label='Go up']:text-is('Alt+Up')");
  expect(await page.$(".set-card > .set-error")).toBe(null);
  expect(readState(server).shortcuts).toEqual({ goUp: "Alt+Up" });

  await back(page);
  await page.click(".pane .listwrap");
  await page.keyboard.press("Alt+ArrowUp");
  await page.waitForSelector(".row:has-text('a.txt')");
});

test("settings: with select-all moved, Ctrl+A in a pane selects neither rows nor the page's text", async (ctx) => {
  const server = await ctx.startServer();
  seed(server, { panes: [folder(server, ["a.txt", "b.txt"])], shortcuts: { selectAll: "Ctrl+Shift+A" } });
  const { page } = await openWindow(ctx, server);
  await page.click(".row:has-text('a.txt')");
  await page.keyboard.press("Control+A");
  expect(await page.evaluate(() => window.getSelection().toString())).toBe("");
  expect(await page.locator(".row.sel").count()).toBe(1);
  await page.keyboard.press("Control+Shift+A");
  await waitFor(async () => (await page.locator(".row.sel").count()) === 3, "every row selected");
  expect(await page.evaluate(() => window.getSelection().toString())).toBe("");
});

test("settings: a custom launcher is added, switched and started on a folder", async (ctx) => {
  const server = await ctx.startServer();
  const dir = folder(server);
  seed(server, { panes: [dir] });
  const base = ctx.tempDir("launch");
  const record = join(base, "record");
  const program = join(base, "rec");
  writeFileSync(
    program,
    `#!/bin/sh\nprintf '%s\\0' "$PWD" "$@" > '${record}.part'\nmv '${record}.part' '${record}'\n`,
    { mode: 0o755 },
  );
  const { page } = await openWindow(ctx, server);
  await openSettings(page);
  await section(page, 2);
  await page.click(".btn-primary:text-is('Add Launcher')");
  await page.click(inDialog(".btn-primary"));
  expect(await page.textContent(inDialog(".dlg-error"))).toBe("Name is required");
  const [name, prog] = [inDialog("input >> nth=0"), inDialog("input >> nth=1")];
  await page.fill(name, "Recorder");
  await page.fill(prog, program);
  await page.fill(inDialog("textarea"), "--in\n\n {dir} ");
  await page.click(inDialog("[role=radio]:text-is('Folders')"));
  await page.click(inDialog(".btn-primary"));
  await page.waitForSelector(".ql-row:has-text('Recorder')");
  const [entry] = readState(server).quickLaunch.custom;
  expect({ ...entry, id: entry.id.slice(0, 2) }).toEqual({
    id: "c-",
    name: "Recorder",
    program,
    args: ["--in", "{dir}"],
    scope: "dir",
  });

  const toggle = page.locator(".ql-row:has-text('Recorder') [role=switch]");
  await toggle.click();
  await page.waitForSelector(".ql-row:has-text('Recorder') [role=switch]:text-is('OFF')");
  expect(readState(server).quickLaunch.disabled).toContain(entry.id);
  await toggle.click();
  await page.waitForSelector(".ql-row:has-text('Recorder') [role=switch]:text-is('ON')");

  // The pane menus hand "openWith:" actions to the main window as this event.
  const target = join(dir, "sub.log");
  await back(page);
  await page.evaluate(
    ([id, path]) => window.__corvaneHost.emit("ctx-app-action", { action: `openWith:${id}`, path, paneId: 0 }),
    [entry.id, target],
  );
  await waitFor(() => existsSync(record), "the launcher's record");
  expect(readFileSync(record, "utf8").split("\0").slice(0, -1)).toEqual([realpathSync(target), "--in", target]);
});

for (const theme of ["dark", "light"]) {
  test(`settings: every card in the ${theme} theme and both languages`, async (ctx) => {
    const server = await ctx.startServer();
    for (const lang of ["en", "zh"]) {
      seed(server, {
        panes: [folder(server)],
        prefs: { theme, lang },
        viewPresets: [
          {
            id: "vp-1",
            name: "Photos",
            viewMode: "icons",
            sortBy: "mtime",
            sortDir: "desc",
            groupBy: "date",
            columns: ["size"],
          },
        ],
        colorRules: [
          { id: "cr-1", kind: "ext", value: "log", color: "red" },
          { id: "cr-2", kind: "path", value: "/home/me/build", color: "teal" },
          { id: "cr-3", kind: "hidden", value: "", color: "purple" },
        ],
        shortcuts: { rename: "Ctrl+Shift+K" },
        quickLaunch: {
          disabled: ["builtin-konsole"],
          custom: [{ id: "c-1", name: "htop", program: "/usr/bin/htop", args: ["{dir}"], scope: "dir" }],
        },
      });
      const { page, errors } = await openWindow(ctx, server);
      await openSettings(page);
      expect(await page.evaluate(() => document.documentElement.classList.contains("light"))).toBe(theme === "light");
      const names = ["general", "view", "quick-launch", "color", "shortcuts", "about"];
      for (const [i, name] of names.entries()) {
        await section(page, i);
        await page.waitForFunction(
          (n) =>
            document.querySelector(".set-group-title")?.textContent ===
            document.querySelectorAll(".set-nav-item")[n].textContent,
          i,
        );
        if (name === "about") await page.waitForSelector(".link-row");
        await ctx.screenshot(page, `settings-${name}-${theme}-${lang}`);
      }
      expect(errors).toEqual([]);
      await page.close();
    }
  });
}
