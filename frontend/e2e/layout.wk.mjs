// What the window shows of the panes at its default and its smallest size: names readable in
// every view, rows in every pane of every layout.
import { mkdirSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { expect, skip, test } from "./harness.mjs";
import { Key } from "./webdriver.mjs";
import { xHover, xPointer } from "./xpointer.mjs";
import { writeState } from "./seedState.mjs";
import { BACKSPACE, chooseLayout, LAYOUTS, lineBreaksInWords, resize, SIZES } from "./window.mjs";

const NAMES = [
  "Quarterly report 2026 final.pdf",
  "Invoice 2026-11 for the new office.pdf",
  "doc1 meeting notes.txt",
  "holiday photos",
  "a rather long name of a spreadsheet.xlsx",
  "zz last entry.md",
];

/** A folder of long names per pane, and a state file showing them in `layout`. */
function seedPanes(home, { layout = "two", prefs = {}, shelf = [] } = {}) {
  const dirs = [];
  for (const pane of ["left", "right", "third", "fourth"]) {
    const dir = join(home, pane);
    mkdirSync(join(dir, NAMES[3]), { recursive: true });
    for (const name of NAMES) if (name !== NAMES[3]) writeFileSync(join(dir, name), name.repeat(40));
    dirs.push(dir);
  }
  writeState(home, {
    layout,
    panes: dirs,
    prefs,
    shelf: shelf.map((name) => ({ path: join(dirs[0], name), name, isDir: false, addedAt: 1 })),
  });
  return dirs;
}

/**
 * Per pane: its width, the visible width of the name column (cut at the list area's visible
 * part), the visible widths of the other columns, and how many rows lie wholly inside the list
 * area below its header.
 */
const paneReport = () =>
  [...document.querySelectorAll("section.pane")].map((pane) => {
    const area = pane.querySelector(".listwrap");
    const box = area.getBoundingClientRect();
    const right = box.left + area.clientWidth;
    const bottom = box.top + area.clientHeight;
    const seen = (el) =>
      el
        ? Math.max(
            0,
            Math.min(el.getBoundingClientRect().right, right) - Math.max(el.getBoundingClientRect().left, box.left),
          )
        : 0;
    const head = pane.querySelector(".list thead");
    const top = head ? head.getBoundingClientRect().bottom : box.top;
    const rows = [...pane.querySelectorAll(".row")].filter((r) => {
      const b = r.getBoundingClientRect();
      return b.height > 0 && b.top >= top - 0.5 && b.bottom <= bottom + 0.5;
    }).length;
    const first = pane.querySelector(".row");
    return {
      pane: Math.round(pane.getBoundingClientRect().width),
      name: Math.round(seen(first?.querySelector(".cell-name"))),
      others: first ? [...first.querySelectorAll("td:not(.cell-name)")].map((td) => Math.round(seen(td))) : [],
      rows,
    };
  });

/** The panes whose name column is under half the pane or that show no whole row. */
const cramped = (report) => report.filter((p) => p.name < p.pane / 2 || p.rows < 1);

test("layout: names take at least half of each pane and every pane shows rows, in every layout at 960x640 and 640x420", async (ctx) => {
  const home = ctx.newHome();
  seedPanes(home);
  const s = await ctx.openApp(home);
  const failures = [];
  const reports = {};
  for (const size of SIZES) {
    await resize(s, size);
    for (const layout of LAYOUTS) {
      await chooseLayout(s, layout);
      const report = await s.exec(paneReport);
      reports[`${layout}@${size.width}`] = report;
      for (const p of cramped(report)) failures.push({ layout, size: size.width, ...p });
      await ctx.screenshot(s, `wk-layout-${layout}-${size.width}x${size.height}`);
    }
  }
  // Where the name keeps its half, the size, time and type columns are 12 % of the table each, or
  // wider where their text needs it.
  const wide = reports["one@960"][0];
  if (!(wide.others.length === 3 && wide.others.every((w) => w >= Math.floor(0.12 * (wide.pane - 10)) - 1)))
    failures.push({ twelvePercent: wide });
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("layout: search hits, the rename field and the columns view keep the name readable at 960x640 and 640x420", async (ctx) => {
  const home = ctx.newHome();
  seedPanes(home);
  const s = await ctx.openApp(home);
  const failures = [];
  for (const size of SIZES) {
    await resize(s, size);
    // The inline rename field of the first pane's first file.
    await s.click("section.pane .row .name-text", { text: NAMES[4] });
    await s.keys(Key.F2);
    await s.waitFor(() => document.querySelector("section.pane .rename-input"), "the rename field");
    const field = await s.exec(() => {
      const input = document.querySelector("section.pane .rename-input");
      const cell = input.closest("td").getBoundingClientRect();
      const r = input.getBoundingClientRect();
      const pane = input.closest("section.pane").getBoundingClientRect().width;
      return {
        width: Math.round(r.width),
        inside: r.left >= cell.left && r.right <= cell.right + 0.5,
        pane: Math.round(pane),
      };
    });
    if (!(field.inside && field.width >= field.pane / 2 - 40))
      failures.push({ what: "rename", size: size.width, ...field });
    await ctx.screenshot(s, `wk-layout-rename-${size.width}x${size.height}`);
    await s.keys(Key.Escape);
    await s.waitFor(() => !document.querySelector(".rename-input"), "the rename field closed");

    // Search hits: Enter in the filter box searches the folder.
    await s.click("section.pane .filter-input");
    await s.keys(`2026${Key.Enter}`);
    await s.waitFor(
      () => document.querySelectorAll("section.pane")[0].querySelectorAll(".list:not(:has(thead)) .row").length === 2,
      "the hits",
    );
    const hits = (await s.exec(paneReport))[0];
    if (hits.name < hits.pane / 2) failures.push({ what: "search", size: size.width, ...hits });
    await ctx.screenshot(s, `wk-layout-search-${size.width}x${size.height}`);
    // Emptying the filter box ends the search and shows the whole folder again.
    await s.click("section.pane .filter-input");
    await s.chord([Key.Control], "a");
    await s.keys(BACKSPACE);
    await s.waitFor(
      (n) =>
        document.querySelector("section.pane .list thead") &&
        document.querySelectorAll("section.pane")[0].querySelectorAll(".row").length === n,
      "the folder again",
      20_000,
      NAMES.length,
    );
  }
  // The columns view, whose columns have a fixed width: its names are whole within a column.
  await s.click('.tbtn[aria-label="Details"]');
  await s.click('.tbtn[aria-label="Icons"]');
  await s.waitFor(() => document.querySelector("section.pane .columns-wrap .col-item"), "the columns view");
  for (const size of SIZES) {
    await resize(s, size);
    const cols = await s.exec(() =>
      [...document.querySelectorAll("section.pane:has(.columns-wrap)")].map((pane) => {
        const area = pane.querySelector(".listwrap").getBoundingClientRect();
        const item = pane.querySelector(".col-item-name").getBoundingClientRect();
        const shown = Math.min(item.right, area.right) - Math.max(item.left, area.left);
        const visible = item.top >= area.top && item.bottom <= area.bottom;
        return { pane: Math.round(area.width), name: Math.round(shown), visible };
      }),
    );
    for (const c of cols)
      if (!c.visible || c.name < Math.min(c.pane, 240) / 2) failures.push({ what: "columns", size: size.width, ...c });
    await ctx.screenshot(s, `wk-layout-columns-${size.width}x${size.height}`);
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

/** Pointer actions at viewport points: [x, y] moves, "down" and "up" press and release `button`. */
function pointer(s, steps, button = 0) {
  const actions = steps.map((step) =>
    Array.isArray(step)
      ? { type: "pointerMove", duration: 0, x: Math.round(step[0]), y: Math.round(step[1]), origin: "viewport" }
      : { type: step === "down" ? "pointerDown" : "pointerUp", button },
  );
  return s.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
  });
}

test("layout: the right pane's scrollbar takes the pointer up to the window's edge, and a full list leaves room for the folder menu", async (ctx) => {
  const home = ctx.newHome();
  const [, right] = seedPanes(home);
  for (let i = 0; i < 200; i++) writeFileSync(join(right, `entry-${String(i).padStart(3, "0")}.txt`), "");
  const s = await ctx.openApp(home);
  await s.waitFor(
    () => document.querySelectorAll("section.pane")[1]?.querySelectorAll(".row").length > 10,
    "the right pane's rows",
  );
  const area = () => {
    const a = document.querySelectorAll("section.pane .listwrap")[1];
    const r = a.getBoundingClientRect();
    return {
      top: r.top,
      bottom: r.top + a.clientHeight,
      right: r.right,
      scrollTop: a.scrollTop,
      scrollHeight: a.scrollHeight,
    };
  };
  const at = await s.exec(area);
  expect(Math.round(at.right)).toBe(await s.exec(() => innerWidth));
  // The thumb sits at the top of the track: a real press 3 px from the window's edge takes it
  // and drags it down.
  const win = await s.windowRect();
  const x = win.x + at.right - 3;
  xPointer(ctx.display, [[x, win.y + at.top + 8], "down", [x, win.y + at.top + 40], [x, win.y + at.top + 90], "up"]);
  await s.waitFor(
    () => document.querySelectorAll("section.pane .listwrap")[1].scrollTop > 300,
    "the list dragged down by its thumb",
  );
  expect((await s.windowRect()).width).toBe(win.width);
  // The window's edge still resizes: its outermost pixels show the resize cursor, the thumb's not.
  const y = win.y + (at.top + at.bottom) / 2;
  xHover(ctx.display, win.x + win.width - 1, y, { is: "e-resize" });
  xHover(ctx.display, win.x + win.width - 3, y, { not: "e-resize" });

  // Scrolled to the end, the space below the last row opens the folder's menu.
  await s.exec(() => {
    const a = document.querySelectorAll("section.pane .listwrap")[1];
    a.scrollTop = a.scrollHeight;
  });
  await s.waitFor(
    () =>
      [...document.querySelectorAll("section.pane")[1].querySelectorAll(".row .name-text")].some(
        (n) => n.textContent === "zz last entry.md",
      ),
    "the last row",
  );
  const end = await s.exec(() => {
    const pane = document.querySelectorAll("section.pane")[1];
    const rows = pane.querySelectorAll(".row");
    const a = pane.querySelector(".listwrap").getBoundingClientRect();
    return {
      last: rows[rows.length - 1].getBoundingClientRect().bottom,
      bottom: a.top + pane.querySelector(".listwrap").clientHeight,
      left: a.left,
    };
  });
  expect(end.bottom - end.last >= 20).toBe(true);
  await pointer(s, [[end.left + 60, end.bottom - 6], "down", "up"], 2);
  await s.waitFor(() => document.querySelector(".ctxmenu"), "a menu");
  const items = await s.exec(() =>
    [...document.querySelectorAll(".ctxmenu .ctx-item")].map((i) => i.textContent.trim()),
  );
  expect(items.includes("New from Template") && items.includes("Refresh")).toBe(true);
  await ctx.screenshot(s, "wk-layout-folder-menu-below-rows");
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

/** What sticks out: each element of `css` not wholly inside its `within` ancestor or its own box. */
const sticksOut = (css, within) =>
  [...document.querySelectorAll(css)].flatMap((el) => {
    const r = el.getBoundingClientRect();
    const box = el.closest(within).getBoundingClientRect();
    const out = [];
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5)
      out.push({ text: el.textContent, right: r.right, within: box.right });
    if (el.scrollWidth > el.clientWidth + 1) out.push({ text: el.textContent, cut: el.scrollWidth - el.clientWidth });
    return out;
  });

test("layout: the shelf's buttons, the templates button and the label of the visible columns fit their sidebar and card, in English and Chinese, at 960x640 and 640x420", async (ctx) => {
  const failures = [];
  for (const lang of ["en", "zh"]) {
    const home = ctx.newHome();
    seedPanes(home, { prefs: { lang }, shelf: [NAMES[0], NAMES[2]] });
    const s = await ctx.openApp(home);
    for (const size of SIZES) {
      await resize(s, size);
      await s.waitFor(() => document.querySelectorAll(".side-shelf-actions .btn").length === 2, "the shelf's buttons");
      for (const f of await s.exec(sticksOut, ".side-shelf-actions .btn", ".sidebar"))
        failures.push({ lang, size: size.width, ...f });
      const scroll = await s.exec(() => {
        const a = document.querySelector(".side-scroll");
        return a.scrollWidth - a.clientWidth;
      });
      if (scroll > 0) failures.push({ lang, size: size.width, sidebarScroll: scroll });
      await ctx.screenshot(s, `wk-layout-shelf-${lang}-${size.width}x${size.height}`);

      await s.click(".side-foot .side-item");
      // The hint names the templates folder once the back end has answered where it is.
      await s.waitFor(() => document.querySelector(".set-card .tpl-hint"), "the general settings");
      await s.frames();
      const hintText = await s.exec(() => document.querySelector(".tpl-hint").textContent);
      if (!hintText.includes(join(home, ".local/share/com.corvane.app/templates")))
        failures.push({ lang, size: size.width, hintText });
      for (const f of await s.exec(sticksOut, ".set-card .set-row .btn", ".set-card"))
        failures.push({ lang, size: size.width, ...f });
      // At the default size the hint beside the button is whole.
      const hint = await s.exec(() => {
        const l = document.querySelector(".set-label:has(.tpl-hint)");
        return Math.max(l.scrollHeight - l.clientHeight, l.scrollWidth - l.clientWidth);
      });
      if (size.width === 960 && hint > 1) failures.push({ lang, hintCut: hint });
      await ctx.screenshot(s, `wk-layout-settings-${lang}-${size.width}x${size.height}`);
      // The view card: the label of the column switches stays whole, the switches inside its row.
      await s.click(".set-nav-item:nth-child(2)");
      await s.waitFor(() => document.querySelector(".view-cols"), "the view settings");
      await s.frames();
      const columns = await s.exec(() => {
        const row = document.querySelector(".set-row:has(> .view-cols)");
        const label = row.querySelector(".set-label");
        const box = row.getBoundingClientRect();
        return {
          label: label.textContent,
          cut: label.scrollWidth > label.clientWidth,
          outside: [...row.querySelectorAll(".view-cols > *")].filter((b) => {
            const r = b.getBoundingClientRect();
            return r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.right > box.right + 0.5;
          }).length,
        };
      });
      if (columns.cut || columns.outside > 0) failures.push({ lang, size: size.width, ...columns });
      await ctx.screenshot(s, `wk-layout-settings-view-${lang}-${size.width}x${size.height}`);
      await s.click(".set-back");
      await s.waitFor(() => document.querySelector("section.pane .row"), "the panes again");
    }
    expect(await s.exec(() => window.__wkErrors)).toEqual([]);
    await s.end();
  }
  expect(failures).toEqual([]);
});

test("layout: the pane's error card wraps its text between words, breaks a long path inside itself and keeps its actions in the list area, at 960x640 and 640x420, and shows its title and text in the grid at 640x420", async (ctx) => {
  const home = ctx.newHome();
  const [left] = seedPanes(home);
  const s = await ctx.openApp(home);
  // Long enough to make the card taller than the list area of two panes in the smallest window.
  const missing = join(left, "gone", "archive2026".repeat(18));
  await s.click("section.pane .crumb-edit");
  await s.waitFor(() => document.activeElement?.matches(".path-input"), "the path field");
  await s.chord([Key.Control], "a");
  await s.keys(`${missing}${Key.Enter}`);
  await s.waitFor(() => document.querySelector("section.pane .error-card .error-path"), "the error card");
  const failures = [];
  for (const size of SIZES) {
    await resize(s, size);
    const card = await s.exec(() => {
      const el = document.querySelector("section.pane .error-card");
      const box = el.getBoundingClientRect();
      const pane = el.closest("section.pane").getBoundingClientRect();
      const path = el.querySelector(".error-path").getBoundingClientRect();
      const area = el.closest(".listwrap");
      const seen = area.getBoundingClientRect();
      const actions = el.querySelector(".error-actions").getBoundingClientRect();
      return {
        inPane: box.left >= pane.left - 0.5 && box.right <= pane.right + 0.5,
        pathInside: path.right <= box.right + 0.5,
        actionsShown: actions.top >= seen.top - 0.5 && actions.bottom <= seen.top + area.clientHeight + 0.5,
      };
    });
    const midWord = await s.exec(lineBreaksInWords, "section.pane .error-card :is(.error-title, .error-text)");
    if (!card.inPane || !card.pathInside || !card.actionsShown || midWord.length > 0)
      failures.push({ size: size.width, ...card, midWord });
    await ctx.screenshot(s, `wk-layout-error-card-${size.width}x${size.height}`);
  }
  // The grid's panes at the smallest size: the title and the text's first line show, inside
  // every box that scrolls or clips them.
  await chooseLayout(s, "grid");
  const head = await s.exec(() => {
    const card = document.querySelector("section.pane .error-card");
    const inView = (r, from) => {
      for (let a = from; a && !a.matches("section.pane"); a = a.parentElement) {
        if (getComputedStyle(a).overflowY === "visible") continue;
        const b = a.getBoundingClientRect();
        const top = b.top + a.clientTop;
        if (r.top < top - 0.5 || r.bottom > top + a.clientHeight + 0.5) return false;
      }
      return true;
    };
    const text = card.querySelector(".error-text");
    const range = document.createRange();
    range.setStart(text.firstChild, 0);
    range.setEnd(text.firstChild, 1);
    const first = range.getBoundingClientRect();
    const area = card.closest(".listwrap");
    return {
      area: area.clientHeight,
      card: Math.round(card.getBoundingClientRect().height),
      title: inView(card.querySelector(".error-title").getBoundingClientRect(), card.querySelector(".error-title")),
      text: inView(first, text),
    };
  });
  await ctx.screenshot(s, "wk-layout-error-card-grid-640x420");
  if (!head.title || !head.text) failures.push({ grid: head });
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

/** Run in the page: each drive item's tooltip and the text its name shows, which nothing cuts further. */
const sidebarDrives = () =>
  [...document.querySelectorAll(".side-sec:first-child .side-item")].map((item) => {
    const name = item.querySelector(".side-item-name");
    return { title: item.title, shown: name.textContent, overflows: name.scrollWidth > name.clientWidth };
  });

// Disks of the kind "/" is on, without labels, mounted at folders of the home (a folder of the
// test bound on each); `reads(point, i)` is the start and end each drive's shown text must have.
for (const { name, shot, under, reads } of [
  {
    name: "drives without labels under one folder show differing texts, each its mount point's end",
    shot: "drives",
    under: ["mnt/data", "mnt/backup", "mnt/a rather long mount point for the archive of 2026"],
    // The last folder and the bracket show after a part of the kind; a long last folder keeps
    // its end alone.
    reads: (point, i) => (i < 2 ? ["Local", `…/${basename(point)})`] : ["…", `${basename(point).slice(-12)})`]),
  },
  {
    name: "drives whose mount points end in the same folder keep more of them until their texts differ",
    shot: "drives-alike",
    under: ["mnt/data", "ext/data", "mnt/photos", "media/u/photos"],
    // Each shows the two last folders of its mount point, the one that tells it apart first.
    reads: (point) => ["", `${point.split("/").slice(-2).join("/")})`],
  },
]) {
  test(`layout: ${name}, the whole in the tooltip, at 960x640 and 640x420`, async (ctx) => {
    if (!ctx.canMount) {
      skip("this machine gives no mount namespace to a test");
    }
    const home = ctx.newHome();
    seedPanes(home);
    const points = under.map((p) => join(home, p));
    for (const p of points) mkdirSync(p, { recursive: true });
    mkdirSync(join(home, "source"));
    const s = await ctx.openApp(home, { mounts: points.map((p) => [join(home, "source"), p]) });
    const failures = [];
    for (const size of SIZES) {
      await resize(s, size);
      const drives = await s.exec(sidebarDrives);
      if (new Set(drives.map((d) => d.shown)).size !== drives.length)
        failures.push({ size: size.width, alike: drives });
      for (const [i, point] of points.entries()) {
        const d = drives.find((d) => d.title.startsWith(`${point} `));
        const [start, end] = reads(point, i);
        if (!d || d.overflows || !d.shown.startsWith(start) || !d.shown.endsWith(end))
          failures.push({ size: size.width, point, drive: d });
      }
      await ctx.screenshot(s, `wk-layout-${shot}-${size.width}x${size.height}`);
    }
    expect(failures).toEqual([]);
    expect(await s.exec(() => window.__wkErrors)).toEqual([]);
  });
}

/**
 * Per pane, what its crumbs show: their labels in order and the faults of each shown crumb (out
 * of the bar, cut where it is not the last, or wider than its separator and label).
 */
const crumbReport = () =>
  [...document.querySelectorAll("section.pane")].map((pane) => {
    const nav = pane.querySelector(".crumbs");
    const box = nav.getBoundingClientRect();
    const items = [...nav.querySelectorAll(".crumb-item")];
    const labels = items.map((i) => i.querySelector(".crumb").textContent);
    const faults = [];
    items.forEach((item, i) => {
      const r = item.getBoundingClientRect();
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) faults.push(`${labels[i]}: outside`);
      const crumb = item.querySelector(".crumb");
      if (i < items.length - 1 && crumb.scrollWidth > crumb.clientWidth) faults.push(`${labels[i]}: cut`);
      const inner = [...item.children].reduce((w, c) => w + c.getBoundingClientRect().width, 0);
      if (r.width > inner + 1) faults.push(`${labels[i]}: ${Math.round(r.width - inner)} px after it`);
    });
    return { labels, faults };
  });

/** Clicks the first pane's fold and resolves with the folder it stood for, once the pane shows it. */
async function openFold(s) {
  const folded = await s.exec(() => document.querySelector("section.pane .crumb-fold .crumb").title);
  await s.click("section.pane .crumb-fold .crumb");
  await s.waitFor(
    (p) => document.querySelector("section.pane .pane-foot-path").title === p,
    "the folded folder",
    20_000,
    folded,
  );
  return folded;
}

/** The window in two panes, each in the folder `below[i]` of its seeded folder. */
async function openTwoDeep(ctx, below) {
  const home = ctx.newHome();
  const dirs = seedPanes(home);
  const deep = below.map((b, i) => join(dirs[i], b));
  for (const d of deep) mkdirSync(d, { recursive: true });
  writeState(home, { layout: "two", panes: deep });
  return { s: await ctx.openApp(home), deep };
}

test("layout: narrow panes keep the root and the current folder in their crumbs and fold the middle, with no gap after a short crumb, at 960x640 and 640x420", async (ctx) => {
  // Deep folders, the current one a single letter.
  const { s } = await openTwoDeep(ctx, [join("holiday photos", "2026", "a"), join("holiday photos", "2026", "a")]);
  const failures = [];
  for (const size of SIZES) {
    await resize(s, size);
    for (const [i, pane] of (await s.exec(crumbReport)).entries()) {
      const { labels, faults } = pane;
      if (labels[0] !== "/" || labels[1] !== "…" || labels.at(-1) !== "a" || faults.length > 0)
        failures.push({ size: size.width, pane: i, labels, faults });
    }
    await ctx.screenshot(s, `wk-layout-crumbs-${size.width}x${size.height}`);
  }
  // The fold opens the deepest folder it stands for, whose crumbs then fold anew.
  const folded = await openFold(s);
  const [after] = await s.exec(crumbReport);
  if (after.labels.at(-1) !== basename(folded) || after.faults.length > 0) failures.push({ folded, after });
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("layout: two panes at 960x640 and 640x420 show the current folder's name whole in their crumbs, folding what comes before it", async (ctx) => {
  const { s, deep } = await openTwoDeep(ctx, [join("work", "files"), join("holiday photos", "Documents")]);
  const failures = [];
  for (const size of SIZES) {
    await resize(s, size);
    const shown = await s.exec(() =>
      [...document.querySelectorAll("section.pane .crumbs")].map((nav) => {
        const crumb = [...nav.querySelectorAll(".crumb-item .crumb")].at(-1);
        return { label: crumb.textContent, cut: crumb.scrollWidth > crumb.clientWidth };
      }),
    );
    const report = await s.exec(crumbReport);
    for (const [i, d] of deep.entries())
      if (shown[i].label !== basename(d) || shown[i].cut || report[i].faults.length > 0)
        failures.push({ size: size.width, pane: i, ...shown[i], ...report[i] });
    await ctx.screenshot(s, `wk-layout-crumbs-whole-${size.width}x${size.height}`);
  }
  // The fold still opens a folder above the current one.
  const folded = await openFold(s);
  if (!deep[0].startsWith(`${folded}/`)) failures.push({ folded });
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("layout: two panes two levels further down keep the current folder whole where it fits in the row, and show a name wider than the row alone, at 960x640 and 640x420", async (ctx) => {
  const { s, deep } = await openTwoDeep(ctx, [
    join("work", "files", "Documents", "Projects"),
    join("work", "files", "项目资料（内部）"),
  ]);
  const failures = [];
  for (const size of SIZES) {
    await resize(s, size);
    const shown = await s.exec(() =>
      [...document.querySelectorAll("section.pane .crumbs")].map((nav) => {
        const crumbs = [...nav.querySelectorAll(".crumb-item .crumb")];
        const last = crumbs.at(-1);
        const style = getComputedStyle(nav);
        const room = nav.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return {
          label: last.textContent,
          count: crumbs.length,
          cut: last.scrollWidth > last.clientWidth,
          wide: last.scrollWidth > room,
        };
      }),
    );
    const report = await s.exec(crumbReport);
    for (const [i, d] of deep.entries()) {
      const p = shown[i];
      // A name that fits in the row shows whole; one wider than the row shows alone.
      const wrong = p.label !== basename(d) || (p.cut && !p.wide) || (p.wide && p.count !== 1);
      if (wrong || report[i].faults.length > 0) failures.push({ size: size.width, pane: i, ...p, ...report[i] });
    }
    await ctx.screenshot(s, `wk-layout-crumbs-deeper-${size.width}x${size.height}`);
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("layout: every pane's toolbar is one 40 px row with its 130 px filter box in the layouts of two or more panes at 960x640 and 1280x800", async (ctx) => {
  const home = ctx.newHome();
  seedPanes(home);
  const s = await ctx.openApp(home);
  const failures = [];
  for (const size of [SIZES[0], { width: 1280, height: 800 }]) {
    await resize(s, size);
    for (const layout of LAYOUTS.slice(1)) {
      await chooseLayout(s, layout);
      const bars = await s.exec(() =>
        [...document.querySelectorAll("section.pane .pane-toolbar")].map((bar) => {
          const tops = [...bar.children].map((c) => Math.round(c.getBoundingClientRect().top));
          return {
            height: bar.getBoundingClientRect().height,
            rows: new Set(tops).size,
            filter: bar.querySelector(".filter-input").getBoundingClientRect().width,
          };
        }),
      );
      for (const [i, b] of bars.entries())
        if (b.height !== 40 || b.rows !== 1 || b.filter !== 130)
          failures.push({ size: size.width, layout, pane: i, ...b });
      await ctx.screenshot(s, `wk-layout-toolbar-${layout}-${size.width}x${size.height}`);
    }
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("layout: at 640x420 the status bar keeps the item count beside a long selected name, the page's lang follows the language, and the settings page shows the templates folder whole", async (ctx) => {
  const home = ctx.newHome();
  const dir = join(home, "files");
  const long = `${"a very long name of a report that was kept for later ".repeat(3)}final.pdf`;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, long), "x");
  writeFileSync(join(dir, "b.txt"), "x");
  for (const lang of ["en", "zh"]) {
    writeState(home, { layout: "one", panes: [dir], prefs: { lang } });
    const s = await ctx.openApp(home);
    await resize(s, SIZES[1]);
    const failures = [];
    const htmlLang = await s.exec(() => document.documentElement.lang);
    if (!htmlLang.startsWith(lang)) failures.push({ htmlLang });
    // The name runs past the pane: its icon, first in the order, takes the click.
    await s.click("section.pane .row .cell-name svg");
    await s.waitFor(() => document.querySelector(".statusbar .status-sel"), "the selection in the status bar");
    await s.frames();
    const bar = await s.exec(() => {
      const box = document.querySelector(".statusbar").getBoundingClientRect();
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        return (
          r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.width > 0 && el.scrollWidth <= el.clientWidth + 1
        );
      };
      const [count] = document.querySelectorAll(".statusbar > span");
      const ledger = [...document.querySelectorAll(".statusbar .status-btn")].at(-1);
      return { count: count.textContent, countWhole: inside(count), ledgerWhole: inside(ledger) };
    });
    if (!bar.countWhole || !bar.ledgerWhole) failures.push({ lang, ...bar });
    await ctx.screenshot(s, `wk-layout-status-${lang}-640x420`);

    await s.click(".side-foot .side-item");
    await s.waitFor(() => document.querySelector(".set-card .tpl-hint"), "the general settings");
    await s.frames();
    const hint = await s.exec(() => {
      const el = document.querySelector(".set-card .tpl-hint");
      const card = el.closest(".set-card").getBoundingClientRect();
      const r = el.getBoundingClientRect();
      // Where the text is cut, a range over its end lies outside what the element shows.
      const range = document.createRange();
      range.selectNodeContents(el);
      const last = [...range.getClientRects()].at(-1);
      const label = el.closest(".set-label").getBoundingClientRect();
      return {
        text: el.textContent,
        inCard: r.left >= card.left && r.right <= card.right + 0.5,
        endShown: !!last && last.bottom <= label.bottom + 0.5 && last.right <= label.right + 0.5,
      };
    });
    if (!hint.text.includes(join(home, ".local/share")) && !hint.text.includes("templates"))
      failures.push({ lang, hint });
    if (!hint.inCard || !hint.endShown) failures.push({ lang, hint });
    await ctx.screenshot(s, `wk-layout-templates-${lang}-640x420`);
    expect(failures).toEqual([]);
    expect(await s.exec(() => window.__wkErrors)).toEqual([]);
    await s.end();
  }
});
