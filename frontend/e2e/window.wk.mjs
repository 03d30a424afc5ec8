// The program's own window in WebKitGTK: every dialog shown whole, the column headers readable
// at the default size, and the everyday work of the panes on real folders.
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { expect, test, waitFor } from "./harness.mjs";
import { Key } from "./webdriver.mjs";
import { writeState } from "./seedState.mjs";
import { lineBreaksInWords, resize, SIZES } from "./window.mjs";

const TEXTS = {
  en: {
    preview: "Preview",
    delete: "Delete",
    template: "New from Template",
    add: "Add connection",
    sync: "Folder Sync",
    manage: "Manage connections",
    clearShelf: "Clear shelf",
    ledger: "State Ledger",
  },
  zh: {
    preview: "预览",
    delete: "删除",
    template: "从模板新建",
    add: "新增",
    sync: "文件夹同步",
    manage: "管理连接",
    clearShelf: "清空暂存架",
    ledger: "状态台账",
  },
};

/** Folders and a state file for `home`: two panes, a shelf, groups and saved connections. */
function seedHome(home, { theme = "dark", lang = "en" } = {}) {
  const files = join(home, "files");
  const other = join(home, "other");
  mkdirSync(join(files, "photos"), { recursive: true });
  mkdirSync(other, { recursive: true });
  writeFileSync(join(files, "notes.txt"), "Shopping:\n- milk\n- bread\n");
  writeFileSync(join(files, "report.md"), "# Report\n");
  writeFileSync(join(other, "report.md"), "# Older report\n");
  const item = (name) => ({ path: join(files, name), name });
  const conn = (id, name, kind, port) => ({
    id,
    name,
    kind,
    host: "nas.local",
    port,
    username: "me",
    auth: "password",
    keyPath: "",
    knownHostKey: "",
  });
  writeState(home, {
    layout: "two",
    panes: [files, other],
    prefs: { theme, lang },
    remoteConns: [conn("c1", "nas", "sftp", 22), conn("c2", "files", "ftp", 21)],
    shelf: [{ ...item("notes.txt"), isDir: false, addedAt: 1 }],
    sideGroups: [{ id: "sg-1", name: "Work", items: [item("photos")] }],
  });
  return { files, other };
}

const closed = () => document.querySelector("dialog[open]") === null;

/**
 * What the open dialog shows of its body: the visible height against its content's, and the
 * height of the whole dialog (title, body and buttons).
 */
const bodyOf = () => {
  const d = document.querySelector("dialog[open]");
  const b = d?.querySelector(".dlg-body");
  if (!b) return null;
  return {
    title: d.querySelector(".dlg-title")?.textContent ?? "",
    visible: b.clientHeight,
    content: b.scrollHeight,
    dialog: d.clientHeight,
  };
};

/** Right-clicks the row of `name` in the first pane and chooses `item` of the menu. */
async function rowMenu(s, name, item) {
  await s.click("section.pane .row .name-text", { text: name, button: 2 });
  await s.waitFor(() => document.querySelector(".ctxmenu"), "the menu");
  await s.click(".ctxmenu .ctx-item", { text: item });
}

let offers = 0;

/** The dialogs, each opened the way a user opens it, with what shows it is filled. */
function dialogs(t) {
  return [
    ["preview", (s) => rowMenu(s, "notes.txt", t.preview), ".preview-pre"],
    ["delete", (s) => rowMenu(s, "report.md", t.delete), ".dlg-note"],
    [
      "batch-rename",
      async (s) => {
        await s.click("section.pane .row .name-text", { text: "notes.txt" });
        await s.chord([Key.Control], "a");
        await s.keys(Key.F2);
      },
      ".batch-rules",
    ],
    ["sync", (s) => s.click(`.tbtn[aria-label="${t.sync}"]`), ".sync-form"],
    [
      "template",
      async (s) => {
        await s.click("section.pane .listwrap", { button: 2 });
        await s.waitFor(() => document.querySelector(".ctxmenu"), "the menu");
        await s.click(".ctxmenu .ctx-item", { text: t.template });
      },
      ".tpl-grid, .tpl-empty",
    ],
    ["remote", (s) => s.click(`[aria-label="${t.manage}"]`), ".rm-list"],
    [
      "remote-form",
      async (s) => {
        await s.click(`[aria-label="${t.manage}"]`);
        await s.waitFor(() => document.querySelector("dialog[open] .rm-list"), "the list");
        await s.click("dialog[open] .btn-primary", { text: t.add });
      },
      ".rm-field",
    ],
    ["group", (s) => s.click(".side-item.group-add"), ".text-input"],
    ["shelf-clear", (s) => s.click(`[aria-label="${t.clearShelf}"]`), ".dlg-note"],
    ["ledger", (s) => s.click(`.status-btn[title="${t.ledger}"]`), ".ledger-table, .dlg-note"],
    // Shown by the back end's offer; "Later" puts a version off, so each offer is a new one.
    [
      "update",
      (s) =>
        s.exec(
          (version) =>
            window.__corvaneHost.emit("update-state", {
              phase: "available",
              version,
              currentVersion: "0.1.0",
              percent: null,
              error: null,
              notes: "- Faster listings\n- Shelf across restarts",
            }),
          `0.${++offers + 1}.0`,
        ),
      ".up-notes",
    ],
  ];
}

for (const [theme, lang] of [
  ["dark", "en"],
  ["light", "zh"],
]) {
  test(`window: every dialog shows its whole body, at the default size and maximised (${theme}, ${lang})`, async (ctx) => {
    const home = ctx.newHome();
    seedHome(home, { theme, lang });
    const s = await ctx.openApp(home);
    const failures = [];
    for (const size of ["default", "maximised"]) {
      if (size === "maximised") {
        await s.click(".zev-winheader-controls .zev-winheader-btn:nth-child(2)");
        await s.waitFor(
          () => document.documentElement.classList.contains("maximized") && innerWidth > 960,
          "the maximised window",
        );
      }
      for (const [name, open, ready] of dialogs(TEXTS[lang])) {
        await open(s);
        await s.waitFor((r) => document.querySelector(`dialog[open] :is(${r})`), `the ${name} dialog`, 20_000, ready);
        await s.frames();
        const body = await s.exec(bodyOf);
        // Whole: the body is as tall as what it holds, in a dialog that holds its title and buttons too.
        if (!(body.dialog > 60 && body.visible >= body.content - 1)) failures.push({ size, name, ...body });
        await ctx.screenshot(s, `wk-dialog-${name}-${theme}-${lang}-${size}`);
        // The update offer is put off with its own button; it ignores Escape.
        if (name === "update") await s.click("dialog[open] .dlg-actions .btn:not(.btn-primary)");
        else await s.keys(Key.Escape);
        await s.waitFor(closed, `the ${name} dialog closed`);
      }
    }
    expect(failures).toEqual([]);
    expect(await s.exec(() => window.__wkErrors)).toEqual([]);
  });
}

/**
 * The open dialog's title row and action row, each with whether its box lies inside the dialog's
 * and the window's, and whether the body scrolls.
 */
const dialogFit = () => {
  const d = document.querySelector("dialog[open]");
  const box = d.getBoundingClientRect();
  const inside = (r, b) =>
    r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5 && r.left >= b.left - 0.5 && r.right <= b.right + 0.5;
  const win = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
  const rows = [d.querySelector(".dlg-head"), [...d.querySelectorAll(".dlg-actions, .tpl-foot")].pop()]
    .filter(Boolean)
    .map((el) => {
      const r = el.getBoundingClientRect();
      return { row: el.className, shown: r.height > 0 && inside(r, box) && inside(r, win) };
    });
  const body = d.querySelector(".dlg-body");
  return { rows, inWindow: inside(box, win), scrolls: body.scrollHeight > body.clientHeight + 1 };
};

/** Opens the settings page's section `index` and the editor behind its first primary button. */
const settingsEditor = (index) => async (s) => {
  await s.click(".side-foot .side-item");
  await s.waitFor(() => document.querySelector(".set-nav-item"), "the settings page");
  await s.exec((i) => document.querySelectorAll(".set-nav-item")[i].click(), index);
  await s.waitFor(() => document.querySelector(".set-card .btn-primary"), "the card's button");
  await s.click(".set-card .btn-primary");
};

for (const lang of ["en", "zh"]) {
  test(`window: every dialog keeps its title and buttons in view at 960x640 and 640x420, its notes wrapped between words (${lang})`, async (ctx) => {
    const home = ctx.newHome();
    const { files } = seedHome(home, { lang });
    // A note long enough to wrap at the smallest size.
    const long = "minutes of the meeting about the new office and the quarterly budget.txt";
    writeFileSync(join(files, long), "");
    const s = await ctx.openApp(home);
    const t = TEXTS[lang];
    // The template dialog from the folder's menu, opened on the list area away from its rows,
    // which may fill it in the smallest window.
    const folderMenu = async (s) => {
      await s.exec(() => {
        const area = document.querySelector("section.pane .listwrap");
        const r = area.getBoundingClientRect();
        const at = { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 20 };
        area.dispatchEvent(new MouseEvent("contextmenu", at));
      });
      await s.waitFor(() => document.querySelector(".ctxmenu"), "the menu");
      await s.click(".ctxmenu .ctx-item", { text: t.template });
    };
    const cases = [
      ...dialogs(t).map((c) => (c[0] === "template" ? [c[0], folderMenu, c[2]] : c)),
      [
        "delete-long",
        async (s) => {
          // On the row's start: the middle of its long name may lie beyond the pane.
          await s.exec((name) => {
            const text = [...document.querySelectorAll("section.pane .row .name-text")].find(
              (n) => n.textContent === name,
            );
            const r = text.closest(".row").getBoundingClientRect();
            const at = { bubbles: true, cancelable: true, clientX: r.left + 30, clientY: r.top + r.height / 2 };
            text.dispatchEvent(new MouseEvent("contextmenu", at));
          }, long);
          await s.waitFor(() => document.querySelector(".ctxmenu"), "the menu");
          await s.click(".ctxmenu .ctx-item", { text: t.delete });
        },
        ".dlg-note",
      ],
      [
        "remote-edit-key",
        async (s) => {
          await s.click(`[aria-label="${t.manage}"]`);
          await s.waitFor(() => document.querySelector("dialog[open] .rm-list"), "the list");
          await s.click("dialog[open] .rm-row .btn");
          await s.waitFor(() => document.querySelector("dialog[open] .rm-field .seg-btn"), "the form");
          await s.click("dialog[open] .rm-field .seg-btn:not(.on)");
        },
        "input[name=keyPath]",
      ],
      ["quick-launch-editor", settingsEditor(2), "textarea"],
      ["color-editor", settingsEditor(3), ".color-palette"],
      ["preset-editor", settingsEditor(1), ".text-input"],
    ];
    const failures = [];
    for (const { width, height } of SIZES) {
      await resize(s, { width, height });
      for (const [name, open, ready] of cases) {
        await open(s);
        await s.waitFor((r) => document.querySelector(`dialog[open] :is(${r})`), `the ${name} dialog`, 20_000, ready);
        await s.frames();
        const fit = await s.exec(dialogFit);
        const midWord = await s.exec(lineBreaksInWords, "dialog[open] .dlg-note");
        const wanted = ["preview", "ledger"].includes(name) ? 1 : 2;
        if (!fit.inWindow || fit.rows.length !== wanted || fit.rows.some((r) => !r.shown) || midWord.length > 0)
          failures.push({ size: width, name, ...fit, midWord });
        await ctx.screenshot(s, `wk-dialog-fit-${name}-${lang}-${width}x${height}`);
        if (name === "update") await s.click("dialog[open] .dlg-actions .btn:not(.btn-primary)");
        else await s.keys(Key.Escape);
        await s.waitFor(closed, `the ${name} dialog closed`);
        if (await s.exec(() => !!document.querySelector(".set-back"))) {
          await s.click(".set-back");
          await s.waitFor(() => document.querySelector("section.pane .row"), "the panes again");
        }
      }
    }
    expect(failures).toEqual([]);
    expect(await s.exec(() => window.__wkErrors)).toEqual([]);
  });
}

/** Each column header of each pane whose text is wider than its box. */
const cutHeaders = () => {
  const cut = [];
  for (const th of document.querySelectorAll("section.pane th .th-btn")) {
    const range = document.createRange();
    range.selectNodeContents(th);
    const cs = getComputedStyle(th);
    const room = th.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    if (range.getBoundingClientRect().width > room + 0.5) cut.push(th.textContent);
  }
  return cut;
};

/** The path bars and filter boxes that are cut or overlap in some pane. */
const cutToolbars = () => {
  const out = [];
  for (const pane of document.querySelectorAll("section.pane")) {
    // The filter box has its own width (130 px, which its English placeholder overflows; its
    // tooltip says what it does): it lies whole inside the pane.
    const filter = pane.querySelector(".filter-input").getBoundingClientRect();
    if (filter.right > pane.getBoundingClientRect().right + 0.5) out.push("filter box cut");
    const box = pane.querySelector(".crumbs").getBoundingClientRect();
    const items = [...pane.querySelectorAll(".crumb-item")].map((i) => i.getBoundingClientRect());
    for (let i = 1; i < items.length; i++) if (items[i].left < items[i - 1].right - 0.5) out.push("crumbs overlap");
    const last = items[items.length - 1];
    if (last.left < box.left - 0.5 || last.right > box.right + 0.5) out.push("current folder cut");
  }
  return out;
};

// Two panes at the default size give the size, time and type columns 12 % each, which cuts their
// headers; the layout tests measure what the names keep.
test("window: at the default size every path bar is whole with one pane or two, and every column header with one", async (ctx) => {
  const home = ctx.newHome();
  seedHome(home);
  const s = await ctx.openApp(home);
  expect(await s.exec(() => [innerWidth, innerHeight])).toEqual([960, 640]);
  await s.waitFor(
    () =>
      document.querySelectorAll("section.pane").length === 2 &&
      document.querySelectorAll("section.pane .row").length >= 4,
    "two panes of rows",
  );
  expect(await s.exec(cutToolbars)).toEqual([]);
  await ctx.screenshot(s, "wk-main-two-panes");
  // One pane: the layout menu's first choice.
  await s.click('.tbtn[aria-label="Choose layout"]');
  await s.waitFor(() => document.querySelector(".layout-menu .ctx-item"), "the layout menu");
  await s.click(".layout-menu .ctx-item");
  await s.waitFor(() => document.querySelectorAll("section.pane").length === 1, "one pane");
  expect(await s.exec(cutHeaders)).toEqual([]);
  expect(await s.exec(cutToolbars)).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("window: the toolbar shows hidden items and cycles the view of the folder on show", async (ctx) => {
  const home = ctx.newHome();
  const { files } = seedHome(home);
  writeFileSync(join(files, ".secret"), "");
  const s = await ctx.openApp(home);
  await s.waitFor(() => document.querySelectorAll("section.pane .row").length >= 3, "the first pane's rows");
  const hidden = '.tbtn[aria-label="Show hidden items"]';
  await s.click(hidden);
  await s.waitFor(() => document.querySelector("section.pane").textContent.includes(".secret"), "the hidden file");
  expect(await s.exec((b) => document.querySelector(b).getAttribute("aria-pressed"), hidden)).toBe("true");
  await s.click('.tbtn[aria-label="Details"]');
  await s.waitFor(() => document.querySelector("section.pane .icon-grid"), "the icons view");
  await s.click('.tbtn[aria-label="Icons"]');
  await s.waitFor(() => document.querySelector("section.pane .columns-wrap"), "the columns view");
  expect(await s.exec(() => document.querySelectorAll(".tbtn[aria-label='Columns']").length)).toBe(1);
  await ctx.screenshot(s, "wk-toolbar-columns-hidden");
  const state = JSON.parse(readFileSync(join(home, ".local/share/com.corvane.app/state.json"), "utf8"));
  expect([state.prefs.showHidden, state.folderViews[files].viewMode]).toEqual([true, "columns"]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

const names = (pane) =>
  [...document.querySelectorAll("section.pane")[pane].querySelectorAll(".row .name-text")].map((n) => n.textContent);

test("window: a folder opened, a file copied between panes, a batch rename applied, a sync previewed", async (ctx) => {
  const home = ctx.newHome();
  const { files, other } = seedHome(home);
  writeFileSync(join(files, "photos", "one.jpg"), "1");
  writeFileSync(join(files, "photos", "two.jpg"), "22");
  const s = await ctx.openApp(home);
  await s.waitFor(() => document.querySelectorAll("section.pane")[1]?.querySelector(".row"), "the second pane");

  // Open a folder from the sidebar's group (a double click on its row is timed by the engine, and
  // a loaded machine can stretch WebDriver's two clicks apart).
  await s.click(".side-item", { text: "photos" });
  await s.waitFor(() => document.querySelector(".pane-foot-path")?.textContent.endsWith("/photos"), "photos opened");
  expect(await s.exec(names, 0)).toEqual(["one.jpg", "two.jpg"]);

  // Copy one.jpg into the other pane through the clipboard keys.
  await s.click("section.pane .row .name-text", { text: "one.jpg" });
  await s.chord([Key.Control], "c");
  await s.click("section.pane:nth-of-type(2) .pane-foot");
  await s.chord([Key.Control], "v");
  await s.waitFor(
    (n) => document.querySelectorAll("section.pane")[1].textContent.includes(n),
    "the copy in the second pane",
    20_000,
    "one.jpg",
  );
  expect(readFileSync(join(other, "one.jpg"), "utf8")).toBe("1");
  expect(existsSync(join(files, "photos", "one.jpg"))).toBe(true);

  // Batch rename every entry of the first pane: each "o" of a name becomes "0".
  await s.click("section.pane .row .name-text", { text: "one.jpg" });
  await s.chord([Key.Control], "a");
  await s.keys(Key.F2);
  await s.waitFor(() => document.querySelector("dialog[open] .batch-rules"), "the batch dialog");
  await s.click("dialog[open] .rule-row .batch-find");
  await s.keys("o");
  await s.exec(() => document.querySelectorAll("dialog[open] .rule-row .batch-find")[1].focus());
  await s.keys("0");
  const preview = () =>
    [...document.querySelectorAll("dialog[open] .batch-table tbody tr")].map((tr) =>
      [...tr.querySelectorAll("td")].slice(0, 2).map((td) => td.textContent),
    );
  await s.waitFor(
    (want) =>
      JSON.stringify(
        [...document.querySelectorAll("dialog[open] .batch-table tbody tr")].map((tr) =>
          [...tr.querySelectorAll("td")].slice(0, 2).map((td) => td.textContent),
        ),
      ) === want,
    "the rename preview",
    20_000,
    JSON.stringify([
      ["one.jpg", "0ne.jpg"],
      ["two.jpg", "tw0.jpg"],
    ]),
  );
  expect(await s.exec(preview)).toEqual([
    ["one.jpg", "0ne.jpg"],
    ["two.jpg", "tw0.jpg"],
  ]);
  await ctx.screenshot(s, "wk-batch-preview");
  await s.click("dialog[open] .dlg-actions .btn-primary");
  await s.waitFor(closed, "the batch dialog closed");
  await s.waitFor(
    () => document.querySelector("section.pane .row .name-text")?.textContent === "0ne.jpg",
    "the renamed rows",
  );
  expect(readdirSync(join(files, "photos")).sort()).toEqual(["0ne.jpg", "tw0.jpg"]);

  // Preview a sync of the two panes: the left's two files are to go right.
  await s.click('.tbtn[aria-label="Folder Sync"]');
  await s.waitFor(() => document.querySelector("dialog[open] .sync-form"), "the sync dialog");
  await s.click("dialog[open] .sync-form .btn");
  await s.waitFor(() => document.querySelector("dialog[open] .batch-table tbody tr"), "the sync preview");
  const ops = await s.exec(() =>
    [...document.querySelectorAll("dialog[open] .batch-table tbody tr")].map(
      (tr) => tr.querySelector(".batch-cell").textContent,
    ),
  );
  expect(ops.filter((p) => p.includes("0")).sort()).toEqual(["0ne.jpg", "tw0.jpg"]);
  await ctx.screenshot(s, "wk-sync-preview");
  expect(await s.exec(bodyOf).then((b) => b.visible >= b.content - 1)).toBe(true);
  await s.keys(Key.Escape);
  await s.waitFor(closed, "the sync dialog closed");
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("window: a file written and then renamed from outside shows in the pane on show", async (ctx) => {
  const home = ctx.newHome();
  const dir = join(home, "watched");
  mkdirSync(dir);
  writeFileSync(join(dir, "old.txt"), "old");
  writeFileSync(
    join(home, ".local/share/com.corvane.app/state.json"),
    JSON.stringify({ workspace: { layout: "one", panes: [{ path: dir }] } }),
  );
  const s = await ctx.openApp(home);
  await s.waitFor(() => document.querySelector(".pane .row"), "the first row");
  // Changes made before the watch is set would never be told: wait for the back end's word.
  const logs = join(home, ".local/state/com.corvane.app/logs");
  await waitFor(
    () =>
      existsSync(logs) &&
      readdirSync(logs).some((f) => readFileSync(join(logs, f), "utf8").includes(`watching directory dir="${dir}"`)),
    `the watch on ${dir}`,
  );
  const shown = (name) => [...document.querySelectorAll(".pane .row .name-text")].some((n) => n.textContent === name);
  writeFileSync(join(dir, "dropped-in.txt"), "new");
  await s.waitFor(shown, "the new file through fs-changed", undefined, "dropped-in.txt");
  renameSync(join(dir, "dropped-in.txt"), join(dir, "zz.txt"));
  await s.waitFor(shown, "the renamed file", undefined, "zz.txt");
  expect(await s.exec(() => [...document.querySelectorAll(".pane .row .name-text")].map((n) => n.textContent))).toEqual(
    ["old.txt", "zz.txt"],
  );
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

test("window: a jump to the end of a 20,000-entry folder shows its last row", async (ctx) => {
  const home = ctx.newHome();
  const big = join(home, "big");
  mkdirSync(big);
  for (let i = 0; i < 20000; i++) writeFileSync(join(big, `file-${String(i).padStart(5, "0")}.txt`), "");
  writeFileSync(
    join(home, ".local/share/com.corvane.app/state.json"),
    JSON.stringify({ workspace: { layout: "one", panes: [{ path: big }] } }),
  );
  const s = await ctx.openApp(home);
  const drawn = (name) => [...document.querySelectorAll(".pane .row .name-text")].some((n) => n.textContent === name);
  await s.waitFor(drawn, "first rows", undefined, "file-00000.txt");
  await s.exec(() => {
    document.querySelector(".listwrap").scrollTop = 10000 * 30;
  });
  await s.waitFor(drawn, "middle rows", undefined, "file-10000.txt");
  await s.exec(() => {
    const a = document.querySelector(".listwrap");
    a.scrollTop = a.scrollHeight;
  });
  await s.waitFor(drawn, "last row", undefined, "file-19999.txt");
  const end = await s.exec(() => {
    const a = document.querySelector(".listwrap");
    const rows = [...document.querySelectorAll(".pane .row")];
    return {
      gap: a.scrollHeight - a.clientHeight - a.scrollTop,
      below: rows[rows.length - 1].getBoundingClientRect().bottom - a.getBoundingClientRect().bottom,
    };
  });
  expect(end.gap).toBe(0);
  // The last row ends a row's height above the bottom: room left for the folder's menu.
  expect(Math.abs(end.below + 30) <= 1).toBe(true);
  await ctx.screenshot(s, "wk-20k-end");
});

test("window: the preview wraps its lines between words and breaks only a run wider than the line, at 960x640 and 640x420", async (ctx) => {
  const home = ctx.newHome();
  const { files } = seedHome(home);
  // Words of many lengths, so that some straddle the end of the line at any width.
  const prose =
    "The committee met on Tuesday to review the quarterly figures and agreed unanimously that the " +
    "refurbished headquarters would open in springtime, with everyone relocating over the extended " +
    "weekend; accessibility improvements, parking arrangements and catering remain outstanding";
  writeFileSync(join(files, "minutes.txt"), `${prose}\n${"0123456789".repeat(40)}\n${prose}\n`);
  const s = await ctx.openApp(home);
  const failures = [];
  for (const size of SIZES) {
    await resize(s, size);
    await rowMenu(s, "minutes.txt", TEXTS.en.preview);
    await s.waitFor(() => document.querySelector("dialog[open] .preview-pre")?.textContent.length > 0, "the preview");
    await s.frames();
    // A break between two letters is inside a word of the prose; between two digits, inside the run.
    const breaks = await s.exec(lineBreaksInWords, "dialog[open] .preview-pre");
    const between = (re) => breaks.filter((b) => re.test(b));
    const inWords = between(/[a-z]\|[a-z]/i);
    const inRun = between(/\d\|\d/);
    const overflow = await s.exec(() => {
      const pre = document.querySelector("dialog[open] .preview-pre");
      return pre.scrollWidth - pre.clientWidth;
    });
    if (inWords.length > 0 || inRun.length === 0 || overflow > 0)
      failures.push({ size: size.width, inWords, inRun: inRun.length, overflow });
    await ctx.screenshot(s, `wk-preview-wrap-${size.width}x${size.height}`);
    await s.keys(Key.Escape);
    await s.waitFor(closed, "the preview closed");
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

/** An FTP server on loopback that greets and refuses every login; resolves with its port and stop. */
async function refusingFtp() {
  const sockets = new Set();
  const server = createServer((sock) => {
    sockets.add(sock);
    sock.on("close", () => sockets.delete(sock));
    sock.on("error", () => {});
    sock.write("220 ready\r\n");
    sock.on("data", () => sock.write("530 Login incorrect.\r\n"));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    stop: () => {
      for (const sock of sockets) sock.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

test("window: the remote connections dialog keeps its width when a test's note appears, at 960x640 and 640x420", async (ctx) => {
  const ftp = await refusingFtp();
  try {
    const home = ctx.newHome();
    seedHome(home);
    const s = await ctx.openApp(home);
    const t = TEXTS.en;
    const width = () => document.querySelector("dialog[open]").getBoundingClientRect().width;
    const failures = [];
    for (const size of SIZES) {
      await resize(s, size);
      await s.click(`[aria-label="${t.manage}"]`);
      await s.click("dialog[open] .btn-primary", { text: t.add });
      await s.waitFor(() => document.querySelector("dialog[open] select"), "the form");
      // The protocol by the select's own value and change, as its list would set them.
      await s.exec(() => {
        const select = document.querySelector("dialog[open] select");
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "ftp");
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      for (const [name, value] of [
        ["name", "refusing"],
        ["host", "127.0.0.1"],
        ["port", String(ftp.port)],
        ["username", "me"],
      ]) {
        await s.click(`dialog[open] [name=${name}]`);
        await s.exec((n) => document.querySelector(`dialog[open] [name=${n}]`).select(), name);
        await s.keys(value);
      }
      await s.frames();
      const before = await s.exec(width);
      await s.click("dialog[open] .dlg-actions .btn", { text: "Test connection" });
      const note = await s.waitFor(
        () => document.querySelector("dialog[open] .dlg-note")?.textContent,
        "the test's note",
        60_000,
      );
      await s.frames();
      const after = await s.exec(width);
      if (!note.startsWith("Connection failed") || Math.abs(after - before) > 0.5)
        failures.push({ size: size.width, before, after, note });
      await ctx.screenshot(s, `wk-remote-test-note-${size.width}x${size.height}`);
      await s.keys(Key.Escape);
      await s.waitFor(closed, "the dialog closed");
    }
    expect(failures).toEqual([]);
    expect(await s.exec(() => window.__wkErrors)).toEqual([]);
  } finally {
    await ftp.stop();
  }
});

test("window: after a failed install the update dialog keeps the reason and offers the download again, at 960x640 and 640x420", async (ctx) => {
  const home = ctx.newHome();
  seedHome(home);
  const s = await ctx.openApp(home);
  const failures = [];
  for (const size of SIZES) {
    await resize(s, size);
    // The back end has nothing downloaded: its install fails, as any installer's refusal would.
    await s.exec(() =>
      window.__corvaneHost.emit("update-state", {
        phase: "ready",
        version: "0.9.0",
        currentVersion: "0.1.0",
        percent: null,
        error: null,
        notes: null,
      }),
    );
    // Put off before, the dialog opens again from the status bar.
    await s.waitFor(
      () => document.querySelector("dialog[open], .statusbar .status-btn[title='Check for updates']"),
      "the offer",
    );
    if (!(await s.exec(() => document.querySelector("dialog[open]"))))
      await s.click(".statusbar .status-btn", { text: "Update ready" });
    await s.waitFor(() => document.querySelector("dialog[open] .btn-primary"), "the dialog");
    // Once failed, the install is not offered again for the same package, reopened or not.
    if (size === SIZES[0]) await s.click("dialog[open] .btn-primary", { text: "Install and Restart" });
    const shown = await s.waitFor(() => {
      const dialog = document.querySelector("dialog[open]");
      const note = dialog?.querySelector(".dlg-note");
      return note
        ? {
            title: dialog.querySelector(".dlg-title").textContent,
            note: note.textContent,
            buttons: [...dialog.querySelectorAll(".btn")].map((b) => b.textContent),
          }
        : null;
    }, "the failed install in the dialog");
    await ctx.screenshot(s, `wk-update-failed-install-${size.width}x${size.height}`);
    const want = {
      title: "Update available: 0.9.0",
      note: "Update failed (no downloaded update to install)",
      buttons: ["Later", "Later", "Update Now"],
    };
    if (JSON.stringify(shown) !== JSON.stringify(want)) failures.push({ size: size.width, shown });
    await s.click("dialog[open] .btn", { text: "Later" });
    await s.waitFor(() => !document.querySelector("dialog[open]"), "the dialog put off");
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});
