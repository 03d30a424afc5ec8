// Small things a user meets in the program's own window: a new sort of a long list starts at its
// top, the preset name dialog lets typing replace its suggestion, and names that are no valid
// text can be renamed or are refused aloud.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "./harness.mjs";
import { Key } from "./webdriver.mjs";
import { writeState } from "./seedState.mjs";

const drawnNames = () => [...document.querySelectorAll(".pane .row .name-text")].map((n) => n.textContent);

test("window: a new sort at the end of a 20,000-entry folder shows the list from its top", async (ctx) => {
  const home = ctx.newHome();
  const big = join(home, "big");
  mkdirSync(big);
  for (let i = 0; i < 20000; i++) writeFileSync(join(big, `file-${String(i).padStart(5, "0")}.txt`), "");
  writeState(home, { panes: [big] });
  const s = await ctx.openApp(home);
  const drawn = (name) => [...document.querySelectorAll(".pane .row .name-text")].some((n) => n.textContent === name);
  await s.waitFor(drawn, "first rows", undefined, "file-00000.txt");
  await s.exec(() => {
    const a = document.querySelector(".listwrap");
    a.scrollTop = a.scrollHeight;
  });
  await s.waitFor(drawn, "last row", undefined, "file-19999.txt");
  // Name descending: the list in its new order, wherever it is scrolled.
  await s.click("section.pane th .th-btn", { text: "Name ↑" });
  await s.waitFor(() => {
    const names = [...document.querySelectorAll(".pane .row .name-text")].map((n) => n.textContent);
    return (
      document.querySelector("section.pane th .th-btn.active")?.textContent === "Name ↓" &&
      names.length > 1 &&
      names[0] > names[1]
    );
  }, "the rows in their new order");
  await s.frames();
  const top = await s.exec(() => {
    const a = document.querySelector(".listwrap");
    const first = [...document.querySelectorAll(".pane .row")].find(
      (r) => r.getBoundingClientRect().bottom > a.getBoundingClientRect().top + 30,
    );
    return { scrollTop: a.scrollTop, first: first?.querySelector(".name-text").textContent };
  });
  await ctx.screenshot(s, "wk-20k-resorted");
  expect(top).toEqual({ scrollTop: 0, first: "file-19999.txt" });
  expect(await s.exec(drawnNames).then((n) => n.includes("file-00000.txt"))).toBe(false);
});

test("window: the columns view of a 20,000-entry folder draws the items in its first column's view and scrolls to its end", async (ctx) => {
  const home = ctx.newHome();
  const big = join(home, "big");
  mkdirSync(big);
  for (let i = 0; i < 20000; i++) writeFileSync(join(big, `file-${String(i).padStart(5, "0")}.txt`), "");
  writeState(home, { panes: [big], prefs: { viewMode: "columns" } });
  const s = await ctx.openApp(home);
  const drawn = (name) =>
    [...document.querySelectorAll(".pane .col .col-item-name")].some((n) => n.textContent === name);
  // Within the bound the details view's first rows are waited for.
  await s.waitFor(drawn, "the first column's first items", undefined, "file-00000.txt");
  const count = () => document.querySelectorAll(".pane .col .col-item").length;
  const first = await s.exec(count);
  if (first > 80) throw new Error(`${first} items drawn for 20000 entries`);
  await s.exec(() => {
    const body = document.querySelector(".pane .col .col-body");
    body.scrollTop = body.scrollHeight;
  });
  await s.waitFor(drawn, "the last item", undefined, "file-19999.txt");
  await s.frames();
  const end = await s.exec(() => {
    const body = document.querySelector(".pane .col .col-body");
    const items = [...body.querySelectorAll(".col-item")];
    return {
      gap: body.scrollHeight - body.clientHeight - body.scrollTop,
      lastInView: items.at(-1).getBoundingClientRect().bottom <= body.getBoundingClientRect().bottom + 0.5,
      drawn: items.length,
    };
  });
  await ctx.screenshot(s, "wk-20k-columns-end");
  expect(end.gap).toBe(0);
  expect(end.lastInView).toBe(true);
  expect(end.drawn <= 80).toBe(true);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("window: the preset name dialog opens with its suggestion selected, so typing replaces it", async (ctx) => {
  const home = ctx.newHome();
  mkdirSync(join(home, "files"));
  writeState(home, { panes: [join(home, "files")] });
  const s = await ctx.openApp(home);
  await s.click(".side-foot [aria-label='Settings']");
  await s.waitFor(() => document.querySelector(".settings .set-card"), "the settings page");
  await s.click(".set-nav-item", { text: "View" });
  await s.click(".btn-primary", { text: "Save as preset" });
  await s.waitFor(() => document.activeElement?.matches("dialog[open] input"), "the name field");
  await s.keys("Grouped by kind");
  expect(await s.exec(() => document.querySelector("dialog[open] input").value)).toBe("Grouped by kind");
  await ctx.screenshot(s, "wk-preset-name");
  await s.keys(Key.Escape);
  await s.waitFor(() => !document.querySelector("dialog[open]"), "the dialog closed");
});

test("window: F2 on names shown with U+FFFD renames the one such name and shows the refusal for two alike", async (ctx) => {
  const home = ctx.newHome();
  const dir = join(home, "odd");
  mkdirSync(dir);
  const raw = (name, ...bytes) => Buffer.concat([Buffer.from(join(dir, name)), Buffer.from(bytes)]);
  writeFileSync(raw("twin", 0xff), "first");
  writeFileSync(raw("twin", 0xfe), "second");
  writeFileSync(Buffer.concat([raw("solo", 0xff), Buffer.from(".txt")]), "solo");
  writeState(home, { panes: [dir] });
  const s = await ctx.openApp(home);
  await s.waitFor(() => document.querySelectorAll(".pane .row").length === 3, "three rows");
  expect(await s.exec(drawnNames)).toEqual(["solo\uFFFD.txt", "twin\uFFFD", "twin\uFFFD"]);

  // Two entries shown alike: one field, and the back end's refusal on the card.
  await s.exec(() => document.querySelectorAll(".pane .row")[1].scrollIntoView());
  await s.click("section.pane .row .name-text", { text: "twin\uFFFD" });
  await s.keys(Key.F2);
  await s.waitFor(() => document.activeElement?.matches(".rename-input"), "the rename field");
  expect(await s.exec(() => document.querySelectorAll(".rename-input").length)).toBe(1);
  await s.keys(`twin.bin${Key.Enter}`);
  await s.waitFor(() => document.querySelector(".pane .error-card"), "the refusal");
  expect(
    await s.exec(() => [".error-text", ".error-path"].map((c) => document.querySelector(`.pane ${c}`).textContent)),
  ).toEqual(["Operation failed", join(dir, "twin\uFFFD")]);
  expect(await s.exec(() => document.querySelector(".pane .error-detail").textContent)).toBe(
    'io error: ambiguous name: more than one entry is shown as "twin\uFFFD"',
  );
  await ctx.screenshot(s, "wk-fffd-refused");
  expect(readdirSync(dir, { encoding: "buffer" }).length).toBe(3);

  // The one name shown so is renamed.
  await s.click("section.pane .error-actions button");
  await s.click("section.pane .row .name-text", { text: "solo\uFFFD.txt" });
  await s.keys(Key.F2);
  await s.waitFor(() => document.activeElement?.matches(".rename-input"), "the rename field");
  await s.keys(`solo${Key.Enter}`);
  await s.waitFor(
    () => [...document.querySelectorAll(".pane .row .name-text")].some((n) => n.textContent === "solo.txt"),
    "the renamed row",
  );
  expect(existsSync(join(dir, "solo.txt"))).toBe(true);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});
