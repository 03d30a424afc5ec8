// The details list and the search hits in the program's own window: every column shown holds
// its header and its values whole, the name keeps at least half of its pane, and columns that do
// not fit give way whole, in a fixed order, in every layout, size and language.
import { chmodSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "./harness.mjs";
import { Key } from "./webdriver.mjs";
import { writeState } from "./seedState.mjs";
import { BACKSPACE, chooseLayout, LAYOUTS, maximise, resize, SIZES } from "./window.mjs";

const ALL = ["size", "mtime", "created", "type", "ext", "attrs"];
const DEFAULTS = ["size", "mtime", "type"];
// The order in which columns give way, the least useful first.
const GIVE_WAY = ["attrs", "ext", "created", "type", "mtime", "size"];
const QUERY = "2026";

/** One folder per pane whose values are the widest of their kind: "100.0 KB", "1024 KB", "RH". */
function seedPanes(home, prefs) {
  const when = new Date(2026, 7, 28, 18, 58);
  const dirs = [];
  for (const pane of ["left", "right", "third", "fourth"]) {
    const dir = join(home, pane);
    mkdirSync(join(dir, `photos ${QUERY}`), { recursive: true });
    const files = [
      [`Quarterly report ${QUERY} final.pdf`, 102390],
      [`Invoice ${QUERY}-11.xlsx`, 1048575],
      [`notes ${QUERY}.txt`, 1023],
      [`.budget ${QUERY}.md`, 99],
    ];
    for (const [name, size] of files) {
      writeFileSync(join(dir, name), Buffer.alloc(size, 120));
      utimesSync(join(dir, name), when, when);
    }
    chmodSync(join(dir, `.budget ${QUERY}.md`), 0o444);
    dirs.push(dir);
  }
  writeState(home, { layout: "one", panes: dirs, prefs: { showHidden: true, ...prefs } });
}

/**
 * Run in the page, per pane: its width, the name cell's, the detail columns shown (by the first
 * row's cells) and each header or cell whose text is cut. `hits`: the search hits' table.
 */
const columnReport = (hits) =>
  [...document.querySelectorAll("section.pane")].map((pane) => {
    const table = pane.querySelector(hits ? ".listwrap > .list:not(:has(thead))" : ".listwrap > .list:has(thead)");
    if (!table) return { missing: true };
    const row = table.querySelector("tr.row");
    const cells = [...row.querySelectorAll("td:not(.cell-name)")];
    const cut = [...table.querySelectorAll("th .th-btn, tr.row td:not(.cell-name)")]
      .filter((el) => el.scrollWidth > el.clientWidth)
      .map((el) => el.textContent);
    return {
      pane: Math.round(pane.getBoundingClientRect().width),
      name: Math.round(row.querySelector(".cell-name").getBoundingClientRect().width),
      shown: cells.map((td) => td.className.replace(/^col-/, "").replace(/^time$/, "mtime")),
      cut,
    };
  });

/** What is wrong with one pane's report for the columns `wanted`. */
function faults(report, wanted) {
  if (report.missing) return ["no table"];
  const out = [];
  if (report.cut.length > 0) out.push(`cut: ${report.cut.join(", ")}`);
  if (report.name < report.pane / 2 - 0.5) out.push("name under half of the pane");
  // The columns left out are the first ones of the order that are wanted.
  const left = wanted.filter((c) => !report.shown.includes(c));
  const first = GIVE_WAY.filter((c) => wanted.includes(c)).slice(0, left.length);
  if (JSON.stringify([...left].sort()) !== JSON.stringify([...first].sort())) out.push(`left out ${left}`);
  if (JSON.stringify(report.shown) !== JSON.stringify(wanted.filter((c) => !left.includes(c))))
    out.push(`shown ${report.shown}`);
  return out;
}

/** Searches the first pane for QUERY and waits for its hits. */
async function search(s) {
  await s.click("section.pane .filter-input");
  await s.keys(`${QUERY}${Key.Enter}`);
  await s.waitFor(
    () => document.querySelector("section.pane .listwrap > .list:not(:has(thead)) .row"),
    "the first pane's hits",
  );
  await s.frames();
}

/** Empties the first pane's filter box, which ends the search, and waits for its folder. */
async function endSearch(s) {
  await s.click("section.pane .filter-input");
  await s.chord([Key.Control], "a");
  await s.keys(BACKSPACE);
  await s.waitFor(() => document.querySelector("section.pane .listwrap > .list:has(thead) .row"), "the folder again");
}

const SIZE_STEPS = [...SIZES.map((size) => ({ name: `${size.width}x${size.height}`, size })), { name: "maximised" }];

for (const lang of ["en", "zh"]) {
  for (const [set, columns] of [
    ["default columns", DEFAULTS],
    ["every column", ALL],
  ]) {
    test(`details: ${set} whole or left out in the fixed order, the name half the pane, at 960x640, 640x420 and maximised, in every layout (${lang})`, async (ctx) => {
      const home = ctx.newHome();
      seedPanes(home, { lang, columns });
      const s = await ctx.openApp(home);
      const failures = [];
      for (const step of SIZE_STEPS) {
        if (step.size) await resize(s, step.size);
        else await maximise(s);
        for (const layout of LAYOUTS) {
          await chooseLayout(s, layout);
          const panes = await s.exec(columnReport, false);
          panes.forEach((p, i) => {
            const f = faults(p, columns);
            if (f.length > 0) failures.push({ step: step.name, layout, pane: i, ...p, f });
          });
          // The search hits show the size, time and type columns by the same rule.
          if (columns === DEFAULTS) {
            await search(s);
            const [hits] = await s.exec(columnReport, true);
            const f = faults(hits, DEFAULTS);
            if (f.length > 0) failures.push({ step: step.name, layout, hits: true, ...hits, f });
            if (layout === "two") await ctx.screenshot(s, `wk-details-search-${lang}-${step.name}`);
            await endSearch(s);
          }
          await ctx.screenshot(s, `wk-details-${columns.length}-${lang}-${step.name}-${layout}`);
        }
        // A pane of its own shows every column there is room for beside half of it.
        await chooseLayout(s, "one");
        const [one] = await s.exec(columnReport, false);
        const room = step.name === "maximised" || (step.name === "960x640" && columns === DEFAULTS);
        if (room && one.shown.length !== columns.length) failures.push({ step: step.name, allShown: one.shown });
      }
      expect(failures).toEqual([]);
      expect(await s.exec(() => window.__wkErrors)).toEqual([]);
    });
  }
}

/** Picks `label` ("English" or "中文") on the settings page and goes back to the panes. */
async function switchLanguage(s, label) {
  await s.click(".side-foot .side-item");
  await s.waitFor(() => document.querySelector(".set-back"), "the settings page");
  await s.click(".seg-btn", { text: label });
  await s.waitFor(
    (l) => document.documentElement.dataset.lang === l,
    "the language",
    20_000,
    label === "中文" ? "zh" : "en",
  );
  await s.click(".set-back");
  await s.waitFor(
    () => !document.querySelector(".settings") && document.querySelector("section.pane .row"),
    "the panes",
  );
  await s.frames();
}

test("details: after each change of the language the columns hold the texts of the language shown, at 960x640, then through resizes in the grid", async (ctx) => {
  const home = ctx.newHome();
  seedPanes(home, { lang: "en", columns: DEFAULTS });
  const s = await ctx.openApp(home);
  const failures = [];
  const check = async (step, lang) => {
    for (const [i, p] of (await s.exec(columnReport, false)).entries()) {
      const f = faults(p, DEFAULTS);
      if (f.length > 0) failures.push({ step, lang, pane: i, ...p, f });
    }
  };
  await resize(s, SIZES[0]);
  await chooseLayout(s, "two");
  for (const [label, lang] of [
    ["中文", "zh"],
    ["English", "en"],
    ["中文", "zh"],
  ]) {
    await resize(s, SIZES[0]);
    await switchLanguage(s, label);
    await check("960x640", lang);
    await ctx.screenshot(s, `wk-details-lang-${lang}-960x640`);
    await chooseLayout(s, "grid");
    for (const size of [{ width: 1440, height: 900 }, SIZES[1], SIZES[0]]) {
      await resize(s, size);
      await check(`${size.width}x${size.height} grid`, lang);
    }
    await chooseLayout(s, "two");
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});
