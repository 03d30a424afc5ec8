// The keyboard in the program's own window: where focus is after each step of the pane's keyboard
// work, the ring of a focused pane and the paint of the focused menu item, at the default size and
// at the smallest.
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "./harness.mjs";
import { Key } from "./webdriver.mjs";
import { writeState } from "./seedState.mjs";
import { resize, SIZES } from "./window.mjs";

const K = { ...Key, Backspace: "\uE003", ArrowDown: "\uE015", F10: "\uE03A" };

/** A folder of three files below `files`, shown in a single pane. */
function seedHome(home) {
  const files = join(home, "files");
  const sub = join(files, "sub");
  mkdirSync(sub, { recursive: true });
  for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(sub, name), `${name}\n`);
  writeState(home, { panes: [sub] });
  return { files, sub };
}

/** Where the keyboard is: the pane (and whether it shows its ring), or what else holds it. */
const focus = () => {
  const at = document.activeElement;
  if (!at?.matches("section.pane")) return { at: at ? `${at.tagName.toLowerCase()}.${at.className}` : "none" };
  const cs = getComputedStyle(at);
  return {
    at: "pane",
    ring: at.matches(":focus-visible") && cs.outlineStyle !== "none",
    outline: `${cs.outlineStyle} ${cs.outlineWidth}`,
  };
};

const loaded = (path) =>
  document.querySelector(".pane-foot-path")?.textContent === path && !document.querySelector(".pane .loading");

/** Moves the pointer to `x`, `y` of the viewport. */
const pointAt = (s, x, y) =>
  s.cmd("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", duration: 0, x, y, origin: "viewport" }],
      },
    ],
  });

/** Moves the pointer over the middle of the menu item with `text`. */
async function hover(s, text) {
  const at = await s.waitFor(
    (t) => {
      const el = [...document.querySelectorAll(".ctxmenu .ctx-item")].find((e) => e.textContent === t);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    },
    `the menu item ${text}`,
    20_000,
    text,
  );
  await pointAt(s, at.x, at.y);
  await s.frames();
}

/** Each item of the open menu with its background, and which one holds the keyboard. */
const menuPaint = () =>
  [...document.querySelectorAll(".ctxmenu .ctx-item")].map((b) => ({
    text: b.textContent,
    focused: b === document.activeElement,
    bg: getComputedStyle(b).backgroundColor,
  }));

/** The keyboard's everyday round in the pane; every step must leave the keyboard with the pane. */
async function keyboardRound(s, ctx, { files, sub }, size) {
  const failures = [];
  // A step that loses the keyboard is noted, and the keyboard given back for the steps after it.
  const check = async (step) => {
    const f = await s.exec(focus);
    // Every step here ends on a key, so the pane shows its ring as well.
    if (f.at !== "pane" || !f.ring) {
      failures.push({ size, step, ...f });
      await s.exec(() => document.querySelector("section.pane").focus());
    }
    return f;
  };

  await s.click("section.pane .row .name-text", { text: "a.txt" });
  await s.keys(K.F2);
  await s.waitFor(() => document.activeElement?.matches(".rename-input"), "the rename field");
  // The stem is selected: typing replaces it.
  await s.keys(`z${K.Enter}`);
  await s.waitFor(
    () => [...document.querySelectorAll(".pane .row .name-text")].some((n) => n.textContent === "z.txt"),
    "the renamed row",
  );
  await check("rename committed with Enter");
  await ctx.screenshot(s, `wk-focus-after-rename-${size}`);
  // Type-ahead, F2 and select-all work in the pane now, and select-all takes no text of the window.
  await s.keys("b");
  await s.waitFor(
    () => document.querySelector(".pane .row.sel .name-text")?.textContent === "b.txt",
    "b.txt found by type-ahead",
  );
  await s.chord([K.Control], "a");
  await s.waitFor(() => document.querySelectorAll(".pane .row.sel").length === 3, "every row selected");
  const text = await s.exec(() => String(getSelection()));
  if (text !== "") failures.push({ size, step: "select all", windowText: text.slice(0, 40) });

  // A crumb, then Backspace goes up and the crumb goes away with the folder it named.
  await s.click("section.pane .crumb", { text: "sub" });
  await s.waitFor(loaded, "sub listed again", 20_000, sub);
  await s.keys(K.Backspace);
  await s.waitFor(loaded, "the parent folder", 20_000, files);
  await check("Backspace up from a crumb");

  // The path field opens the folder typed into it.
  await s.click("section.pane .crumb-edit");
  await s.waitFor(() => document.activeElement?.matches(".path-input"), "the path field");
  await s.chord([K.Control], "a");
  await s.keys(`${sub}${K.Enter}`);
  await s.waitFor(loaded, "the typed folder", 20_000, sub);
  await check("path field navigated");

  // The delete dialog from the keyboard's menu, closed with Escape.
  await s.click("section.pane .row .name-text", { text: "c.txt" });
  await s.chord([K.Shift], K.F10);
  await s.waitFor(() => document.activeElement?.matches(".ctxmenu .ctx-item"), "the menu");
  // Open, Copy, Cut, Rename, then Delete.
  await s.keys(`${K.ArrowDown}${K.ArrowDown}${K.ArrowDown}${K.ArrowDown}`);
  await s.waitFor(() => document.activeElement?.textContent === "Delete", "Delete in the menu");
  await s.keys(K.Enter);
  await s.waitFor(() => document.querySelector("dialog[open] .dlg-note"), "the delete dialog");
  await s.keys(K.Escape);
  await s.waitFor(() => !document.querySelector("dialog[open]"), "the delete dialog closed");
  await check("delete dialog closed");

  // The batch-rename dialog, closed with Escape.
  await s.chord([K.Control], "a");
  await s.keys(K.F2);
  await s.waitFor(() => document.querySelector("dialog[open] .batch-rules"), "the batch dialog");
  await s.keys(K.Escape);
  await s.waitFor(() => !document.querySelector("dialog[open]"), "the batch dialog closed");
  await check("batch dialog closed");
  // What is renamed goes back, for the next round.
  renameSync(join(sub, "z.txt"), join(sub, "a.txt"));
  await s.click("section.pane .tbtn[aria-label='Refresh']");
  await s.waitFor(
    () =>
      JSON.stringify([...document.querySelectorAll(".pane .row .name-text")].map((n) => n.textContent)) ===
      '["a.txt","b.txt","c.txt"]',
    "the name given back",
  );
  return failures;
}

test("window: the keyboard stays with the pane after each step, the pane shows its ring, the menu its focused item", async (ctx) => {
  const home = ctx.newHome();
  const dirs = seedHome(home);
  const s = await ctx.openApp(home);
  const failures = [];
  for (const size of ["960x640", "640x420"]) {
    if (size === "640x420") {
      await s.setWindowRect({ width: 640, height: 420 });
      await s.waitFor(() => innerWidth === 640 && innerHeight === 420, "the smallest window");
      await s.frames();
    } else {
      expect(await s.exec(() => [innerWidth, innerHeight])).toEqual([960, 640]);
    }
    await s.waitFor(() => document.querySelectorAll(".pane .row").length === 3, "the rows");
    failures.push(...(await keyboardRound(s, ctx, dirs, size)));

    // The menu opened by the keyboard paints its focused item as the pointer paints the item under it.
    // The pane takes the keyboard from a click on a row, as after any work elsewhere.
    await s.click("section.pane .filter-input");
    await s.click("section.pane .row .name-text", { text: "b.txt" });
    // Out of the way of the menu: over the title bar, without pressing there.
    await pointAt(s, 4, 4);
    await s.chord([K.Shift], K.F10);
    await s.waitFor(() => document.activeElement?.matches(".ctxmenu .ctx-item"), "the menu");
    await s.frames();
    const opened = await s.exec(menuPaint);
    await ctx.screenshot(s, `wk-focus-menu-open-${size}`);
    // Open, Copy, Cut, Rename, then Delete.
    await s.keys(`${K.ArrowDown}${K.ArrowDown}${K.ArrowDown}${K.ArrowDown}`);
    await s.frames();
    const onDelete = await s.exec(menuPaint);
    await s.keys(K.Escape);
    await s.waitFor(() => !document.querySelector(".ctxmenu"), "the menu closed");
    const afterMenu = await s.exec(focus);
    await s.chord([K.Shift], K.F10);
    await s.waitFor(() => document.querySelector(".ctxmenu"), "the menu again");
    await hover(s, "Copy Path");
    const hoverPlain = (await s.exec(menuPaint)).find((i) => i.text === "Copy Path").bg;
    await hover(s, "Delete");
    const hoverDanger = (await s.exec(menuPaint)).find((i) => i.text === "Delete").bg;
    await ctx.screenshot(s, `wk-focus-menu-hover-${size}`);
    await s.keys(K.Escape);
    await s.waitFor(() => !document.querySelector(".ctxmenu"), "the menu closed again");

    const painted = (items) => items.filter((i) => i.bg !== "rgba(0, 0, 0, 0)").map((i) => [i.text, i.focused, i.bg]);
    const want = (item, bg) => [[item, true, bg]];
    if (JSON.stringify(painted(opened)) !== JSON.stringify(want("Open", hoverPlain)))
      failures.push({ size, menu: "opened", painted: painted(opened), hoverPlain });
    if (JSON.stringify(painted(onDelete)) !== JSON.stringify(want("Delete", hoverDanger)))
      failures.push({ size, menu: "on Delete", painted: painted(onDelete), hoverDanger });
    if (afterMenu.at !== "pane" || !afterMenu.ring) failures.push({ size, step: "menu closed", ...afterMenu });
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("window: the settings page takes the keyboard, and back from it the keyboard is in the pane that had it, at 960x640 and 640x420", async (ctx) => {
  const home = ctx.newHome();
  const { files, sub } = seedHome(home);
  writeState(home, { layout: "two", panes: [sub, files] });
  const s = await ctx.openApp(home);
  const failures = [];
  for (const { width, height } of SIZES) {
    await resize(s, { width, height });
    await s.waitFor(
      () => document.querySelectorAll("section.pane")[1]?.querySelector(".row"),
      "the second pane's rows",
    );
    // The second pane takes the keyboard from a click on its row; the sidebar opens the settings.
    await s.click("section.pane .row .name-text", { text: "sub" });
    await s.waitFor(() => document.activeElement === document.querySelectorAll("section.pane")[1], "the second pane");
    await s.click(".side-foot .side-item");
    await s.waitFor(() => document.querySelector(".set-back"), "the settings page");
    // The page takes the keyboard, on its first section, as a dialog takes it.
    await s.frames();
    if (!(await s.exec(() => document.activeElement.matches(".set-nav-item.active"))))
      failures.push({ width, settingsFocus: await s.exec(focus) });
    await s.click(".set-back");
    await s.waitFor(() => document.querySelectorAll("section.pane .row").length > 0, "the panes again");
    await s.frames();
    const at = await s.exec(() => [...document.querySelectorAll("section.pane")].indexOf(document.activeElement));
    if (at !== 1) failures.push({ width, at, focus: await s.exec(focus) });
    await ctx.screenshot(s, `wk-focus-after-settings-${width}x${height}`);
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});
