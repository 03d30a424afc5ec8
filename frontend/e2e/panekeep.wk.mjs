// The pane's place across a visit to the settings page, and the clipboard through the in-app
// entry menu, in the program's own window.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "./harness.mjs";
import { Key } from "./webdriver.mjs";
import { writeState } from "./seedState.mjs";
import { resize, SIZES } from "./window.mjs";

/** What each pane keeps: history, selection, filter text, search hits and folder (as JSON text,
 * which keeps the keys in order). */
const placeText = () =>
  JSON.stringify(
    [...document.querySelectorAll("section.pane")].map((p) => ({
      back: !p.querySelector(".tbtn[aria-label='Back']").disabled,
      selected: [...p.querySelectorAll(".row.sel .name-text")].map((n) => n.textContent),
      filter: p.querySelector(".filter-input").value,
      rows: [...p.querySelectorAll(".row .name-text")].map((n) => n.textContent),
      folder: p.querySelector(".pane-foot-path").textContent,
    })),
  );
const place = async (s) => JSON.parse(await s.exec(placeText));

test("window: each pane's history, selection, filter and search hits survive a visit to the settings page", async (ctx) => {
  const home = ctx.newHome();
  const files = join(home, "files");
  const sub = join(files, "sub");
  mkdirSync(join(files, "deep"), { recursive: true });
  mkdirSync(sub, { recursive: true });
  for (const name of ["a.txt", "b.txt", "c.md"]) writeFileSync(join(sub, name), `${name}\n`);
  writeFileSync(join(files, "deep", "needle.txt"), "n\n");
  writeState(home, { layout: "two", panes: [files, files] });
  const s = await ctx.openApp(home);
  await s.waitFor(() => document.querySelectorAll("section.pane")[1]?.querySelector(".row"), "the second pane's rows");

  // The first pane: into sub, one row selected, the filter typed.
  await s.click("section.pane .row .name-text", { text: "sub", count: 2 });
  await s.waitFor(
    (p) => document.querySelectorAll("section.pane")[0].querySelector(".pane-foot-path").textContent === p,
    "sub listed",
    20_000,
    sub,
  );
  await s.click("section.pane .row .name-text", { text: "b.txt" });
  await s.click("section.pane .filter-input");
  await s.keys("txt");
  await s.waitFor(
    () => document.querySelectorAll("section.pane")[0].querySelectorAll(".row").length === 2,
    "the filtered rows",
  );
  // The second pane: a search below its folder.
  await s.exec(() => document.querySelectorAll("section.pane")[1].querySelector(".filter-input").focus());
  await s.keys(`needle${Key.Enter}`);
  await s.waitFor(() => document.querySelectorAll("section.pane")[1].querySelector(".trunc-note"), "the search hits");
  const before = await place(s);
  expect(before).toEqual([
    { back: true, selected: ["b.txt"], filter: "txt", rows: ["a.txt", "b.txt"], folder: sub },
    { back: false, selected: [], filter: "needle", rows: ["needle.txt"], folder: files },
  ]);

  const seen = [];
  for (const size of SIZES) {
    await resize(s, size);
    await s.click(".side-foot .side-item");
    await s.waitFor(() => document.querySelector(".set-back"), "the settings page");
    await ctx.screenshot(s, `wk-keep-settings-${size.width}x${size.height}`);
    await s.click(".set-back");
    await s.waitFor(() => !document.querySelector(".settings"), "the browser again");
    await s.frames();
    await ctx.screenshot(s, `wk-keep-back-${size.width}x${size.height}`);
    seen.push(await place(s));
  }
  expect(seen).toEqual([before, before]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("window: the entry menu's Copy and Cut, then the background menu's Paste, copy and move a file on disk", async (ctx) => {
  const home = ctx.newHome();
  const src = join(home, "src");
  const dest = join(home, "dest");
  mkdirSync(src, { recursive: true });
  mkdirSync(dest, { recursive: true });
  for (const name of ["a.txt", "b.txt"]) writeFileSync(join(src, name), `${name}\n`);
  writeState(home, { layout: "two", panes: [src, dest] });
  const s = await ctx.openApp(home);
  await s.waitFor(
    () => document.querySelectorAll("section.pane")[0]?.querySelectorAll(".row").length === 2,
    "the source rows",
  );
  await s.waitFor(() => document.querySelectorAll("section.pane")[1]?.querySelector(".empty"), "the empty destination");

  const entryMenu = async (name, item) => {
    await s.click("section.pane .row .name-text", { text: name, button: 2 });
    await s.waitFor(() => document.querySelector(".ctxmenu"), "the entry menu");
    await s.click(".ctxmenu .ctx-item", { text: item });
    await s.waitFor(() => !document.querySelector(".ctxmenu"), "the entry menu closed");
  };
  const pasteInDest = async () => {
    await s.click("section.pane + section.pane .listwrap", { button: 2 });
    await s.waitFor(() => document.querySelector(".ctxmenu"), "the background menu");
    await s.click(".ctxmenu .ctx-item", { text: "Paste" });
  };
  const onDisk = () => ({
    src: ["a.txt", "b.txt"].filter((n) => existsSync(join(src, n))),
    dest: ["a.txt", "b.txt"].filter((n) => existsSync(join(dest, n))),
  });
  const wait = async (want, what) => {
    for (const end = Date.now() + 20_000; JSON.stringify(onDisk()) !== JSON.stringify(want);) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(onDisk())}`);
      await new Promise((r) => setTimeout(r, 30));
    }
  };

  await entryMenu("a.txt", "Copy");
  await ctx.screenshot(s, "wk-menu-copied");
  await pasteInDest();
  await wait({ src: ["a.txt", "b.txt"], dest: ["a.txt"] }, "the copy");
  await entryMenu("b.txt", "Cut");
  await pasteInDest();
  await wait({ src: ["a.txt"], dest: ["a.txt", "b.txt"] }, "the move");
  await s.waitFor(
    () => document.querySelectorAll("section.pane")[1].querySelectorAll(".row").length === 2,
    "both files shown in the destination",
  );
  await s.click("section.pane .row .name-text", { text: "a.txt", button: 2 });
  await s.waitFor(() => document.querySelector(".ctxmenu"), "the menu once more");
  await ctx.screenshot(s, "wk-menu-entry-960x640");
  expect(
    await s.exec(() => [...document.querySelectorAll(".ctxmenu .ctx-item")].map((b) => b.textContent).slice(0, 4)),
  ).toEqual(["Open", "Copy", "Cut", "Rename"]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});
