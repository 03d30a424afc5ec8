// The sidebar and the application dialogs against the real back end: the shelf across a restart
// and into a pane, sidebar groups, previews, the activity log, the update dialog, both themes.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, frames, homeEnv, test, waitFor } from "./harness.mjs";
import { startSignedFeed } from "./updateFeed.mjs";
import { panesStarted } from "./window.mjs";
import { stateDirOf, writeState } from "./seedState.mjs";

const stateDir = (server) => stateDirOf(server.home);

/** Writes a state file the window starts from. */
function seed(server, { layout = "one", panes = [], theme = "dark", extra = {} } = {}) {
  writeState(server.home, { layout, panes, prefs: { theme }, ...extra });
}

async function openWindow(ctx, server) {
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.waitForFunction(panesStarted);
  await page.waitForSelector(".sidebar .side-item");
  return { page, errors };
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const names = (page, pane = 0) =>
  page.evaluate(
    (i) =>
      [...document.querySelectorAll("section.pane")[i].querySelectorAll(".row .name-text")].map((n) => n.textContent),
    pane,
  );
const shelfNames = (page) => texts(page, ".side-shelf .side-item-name");
const section = (page, title) => page.locator(".side-sec", { has: page.locator(`h2:has-text("${title}")`) });

/**
 * Keeps the page from starting interval timers. A "downloading" state sent below is the page's
 * alone: the back end's own stays idle, and the update monitor's polling during a download would
 * read that back and close the dialog.
 */
const holdPolling = (page) =>
  page.evaluate(() => {
    window.setInterval = () => 0;
  });

/** Sends an event through the back end's relay to every page, as the back end or a menu would. */
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__corvaneHost.emit(e, p), [event, payload]);

test("sidebar: a file dropped on the shelf stays after a restart and copies into the active pane", async (ctx) => {
  const first = await ctx.startServer();
  const src = join(first.home, "src");
  const dest = join(first.home, "dest");
  mkdirSync(src);
  mkdirSync(dest);
  writeFileSync(join(src, "report.txt"), "quarterly");
  seed(first, { layout: "two", panes: [src, dest] });
  const { page, errors } = await openWindow(ctx, first);
  await page.waitForSelector("section.pane >> nth=0 >> .row:has-text('report.txt')");

  await page.dragAndDrop("section.pane >> nth=0 >> .row:has-text('report.txt')", ".side-list.side-shelf");
  await waitFor(async () => (await shelfNames(page)).includes("report.txt"), "the shelf item");
  expect(await page.textContent(".status-note")).toBe("Added to shelf (1 item(s))");
  expect(await page.textContent(".side-count")).toBe("1");
  await first.stop();

  const second = await ctx.startServer(homeEnv(first.home));
  const again = (await openWindow(ctx, second)).page;
  await waitFor(async () => (await shelfNames(again)).includes("report.txt"), "the shelf after the restart");
  expect(await again.getAttribute(".side-shelf .side-item", "title")).toBe(join(src, "report.txt"));

  await again.click("section.pane >> nth=1 >> .pane-foot");
  await again.click(`.side-shelf-actions .btn:text-is("Copy here")`);
  await waitFor(async () => (await names(again, 1)).includes("report.txt"), "the copy in the second pane");
  expect(readFileSync(join(dest, "report.txt"), "utf8")).toBe("quarterly");
  expect(existsSync(join(src, "report.txt"))).toBe(true);
  expect(await shelfNames(again)).toEqual(["report.txt"]);
  expect(await again.textContent(".status-note")).toBe("Copied 1 item(s)");
  expect(errors).toEqual([]);
});

test("sidebar: create, rename and delete a group, and add a folder to it", async (ctx) => {
  const server = await ctx.startServer();
  const work = join(server.home, "work");
  mkdirSync(join(work, "plans"), { recursive: true });
  seed(server, { panes: [work] });
  const { page, errors } = await openWindow(ctx, server);

  await page.click(".side-item.group-add");
  await page.waitForSelector("dialog[open] .text-input");
  expect(await page.evaluate(() => document.activeElement?.className)).toBe("text-input");
  // A name of blanks is refused and the dialog keeps it.
  await page.keyboard.type("   ");
  await page.keyboard.press("Enter");
  await waitFor(async () => (await page.textContent(".status-note")) !== "", "the refusal");
  expect(await page.textContent(".status-note")).toBe("Operation failed (group name required (≤40 chars))");
  expect(await page.inputValue("dialog[open] .text-input")).toBe("   ");
  await page.fill("dialog[open] .text-input", " Projects ");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".side-sec h2:has-text('Projects')");
  expect(await page.$("dialog[open]")).toBe(null);

  const group = section(page, "Projects");
  expect(await group.locator(".side-empty").textContent()).toBe("Empty group: right-click items → add to this group");
  await emit(page, "ctx-app-action", { action: "groupAdd:sg-1", path: join(work, "plans"), paneId: 0 });
  await waitFor(async () => (await group.locator(".side-item-name").count()) === 1, "the folder in the group");
  expect(await group.locator(".side-item-name").textContent()).toBe("plans");
  await group.locator(".side-item").click();
  await waitFor(
    async () => (await page.textContent(".pane-foot-path")) === join(work, "plans"),
    "the group item opened",
  );

  await group.locator("[aria-label='Rename Group']").click();
  expect(await page.inputValue("dialog[open] .text-input")).toBe("Projects");
  await page.fill("dialog[open] .text-input", "Plans");
  await page.click("dialog[open] .btn-primary");
  await page.waitForSelector(".side-sec h2:has-text('Plans')");

  await section(page, "Plans").locator("[aria-label='Delete Group']").click();
  expect(await page.textContent("dialog[open] .dlg-title")).toBe('Delete group "Plans"?');
  await page.click("dialog[open] .btn-primary");
  await waitFor(async () => (await page.locator(".side-sec h2:has-text('Plans')").count()) === 0, "the group gone");
  const saved = JSON.parse(readFileSync(join(stateDir(server), "state.json"), "utf8"));
  expect(saved.sideGroups).toEqual([]);
  expect(errors).toEqual([]);
});

test("sidebar: a file in a group opens its folder with the file selected", async (ctx) => {
  const server = await ctx.startServer();
  const work = join(server.home, "work");
  mkdirSync(join(work, "plans"), { recursive: true });
  for (const name of ["a.txt", "report.txt", "z.txt"]) writeFileSync(join(work, name), name);
  const items = [
    { path: join(work, "report.txt"), name: "report.txt" },
    { path: join(work, "plans"), name: "plans" },
  ];
  seed(server, { panes: [server.home], extra: { sideGroups: [{ id: "sg-1", name: "Work", items }] } });
  const { page, errors } = await openWindow(ctx, server);
  const group = section(page, "Work");

  await group.locator(".side-item:has-text('report.txt')").click();
  await page.waitForSelector(".row.sel:has-text('report.txt')");
  expect(await page.textContent(".pane-foot-path")).toBe(work);
  expect(await page.locator(".row.sel").count()).toBe(1);
  expect(await page.$(".error-card")).toBe(null);

  await group.locator(".side-item:has-text('plans')").click();
  await waitFor(async () => (await page.textContent(".pane-foot-path")) === join(work, "plans"), "the folder opened");
  expect(await page.$(".error-card")).toBe(null);
  expect(errors).toEqual([]);
});

test("dialogs: the preview of a text file and of a binary file", async (ctx) => {
  const server = await ctx.startServer();
  const dir = join(server.home, "docs");
  mkdirSync(dir);
  const text = "<b>not bold</b>\n" + "x".repeat(20000);
  writeFileSync(join(dir, "long.txt"), text);
  writeFileSync(join(dir, "blob.bin"), Buffer.from([0x41, 0x00, 0x42]));
  seed(server, { panes: [dir] });
  const { page, errors } = await openWindow(ctx, server);
  // The listing comes after the window began listening for actions.
  await page.waitForSelector(".row:has-text('long.txt')");

  await emit(page, "ctx-app-action", { action: "preview", path: join(dir, "long.txt"), paneId: 0 });
  await page.waitForSelector("dialog[open] .preview-pre");
  expect(await page.textContent("dialog[open] .dlg-title")).toBe("Preview — long.txt");
  expect(await page.textContent(".preview-pre")).toBe(text.slice(0, 16384) + "… (first 16 KB only)");
  expect(await page.$(".preview-pre b")).toBe(null);
  await page.keyboard.press("Escape");
  await waitFor(async () => (await page.$("dialog[open]")) === null, "the preview closed");

  await emit(page, "ctx-app-action", { action: "preview", path: join(dir, "blob.bin"), paneId: 0 });
  await page.waitForSelector("dialog[open] .dlg-note:has-text('Binary file')");
  expect(await page.$(".preview-pre")).toBe(null);
  await page.click("dialog[open] .dlg-head .btn");

  await emit(page, "ctx-app-action", { action: "preview", path: join(dir, "gone.txt"), paneId: 0 });
  await waitFor(
    async () => (await page.textContent(".status-note")).startsWith("Path not found"),
    "the preview failure",
  );
  // The dialog opened for the load closes after the note is on show.
  await waitFor(async () => (await page.$("dialog[open]")) === null, "the failed preview closed");
  expect(errors).toEqual([]);
});

test("dialogs: the activity log lists the last actions newest first", async (ctx) => {
  const server = await ctx.startServer();
  const { page } = await openWindow(ctx, server);
  const ledgerButton = `.status-btn[title="State Ledger"]`;

  for (const [cmd, args] of [
    ["side_group_add_cmd", { name: "One" }],
    ["side_group_rename_cmd", { id: "sg-1", name: "Two" }],
  ]) {
    await page.evaluate(([c, a]) => window.__corvaneHost.invoke(c, a), [cmd, args]);
  }
  await page.click(ledgerButton);
  await page.waitForSelector("dialog[open] .ledger-table");
  const rows = await page.$$eval(".ledger-table tbody tr", (trs) =>
    trs.map((tr) => [...tr.children].slice(1).map((td) => td.textContent)),
  );
  expect(rows.slice(0, 2)).toEqual([
    ["sideGroup", "rename", "sg-1"],
    ["sideGroup", "add", "1"],
  ]);
  expect(await page.getAttribute("dialog[open]", "class")).toBe("dlg dlg-wide");
});

test("dialogs: the update dialog survives three Escapes and Later puts off that version", async (ctx) => {
  const server = await ctx.startServer();
  const { page } = await openWindow(ctx, server);
  const offer = (version) => ({
    phase: "available",
    version,
    currentVersion: "0.1.0",
    percent: null,
    error: null,
    notes: "<i>Faster</i> listings",
  });

  await emit(page, "update-state", offer("0.2.0"));
  await page.waitForSelector("dialog[open] .up-notes");
  expect(await page.textContent("dialog[open] .dlg-title")).toBe("Update available: 0.2.0");
  expect(await page.textContent(".up-notes")).toBe("<i>Faster</i> listings");
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press("Escape");
    await frames(page);
  }
  expect(await page.$$eval("dialog[open]", (d) => d.length)).toBe(1);

  await page.click("dialog[open] .dlg-actions .btn:text-is('Later')");
  await waitFor(async () => (await page.$("dialog[open]")) === null, "the dialog put off");
  // The page's own listener is called first; ours tells when the offer has arrived.
  await page.evaluate(() => {
    window.__offers = [];
    window.__corvaneHost.listen("update-state", (e) => window.__offers.push(e.payload.version));
  });
  await emit(page, "update-state", offer("0.2.0"));
  await page.waitForFunction(() => window.__offers.includes("0.2.0"));
  await frames(page);
  expect(await page.$("dialog[open]")).toBe(null);
  await emit(page, "update-state", offer("0.3.0"));
  await page.waitForSelector("dialog[open] .dlg-title:has-text('0.3.0')");

  await holdPolling(page);
  await emit(page, "update-state", { ...offer("0.3.0"), phase: "downloading", percent: 37.6 });
  await page.waitForSelector(".up-progress");
  expect(await page.textContent("dialog[open] .dlg-title")).toBe("Downloading update… 38%");
  expect(await page.getAttribute(".up-progress", "aria-valuenow")).toBe("38");
});

test("dialogs: Update Now downloads a real offer, and Install and Restart hands over to the installer", async (ctx) => {
  const feed = await startSignedFeed(ctx, { notes: "Signed <test> build" });
  try {
    const server = await ctx.startServer({}, { args: ["--update-settings", feed.settings] });
    const { page } = await openWindow(ctx, server);
    const checked = await page.evaluate(() => window.__corvaneHost.invoke("update_check_now", {}));
    expect(checked.status).toBe("available");
    await page.waitForSelector("dialog[open] .up-notes");
    expect(await page.textContent(".up-notes")).toBe("Signed <test> build");
    await page.click("dialog[open] .btn-primary:text-is('Update Now')");
    await page.waitForSelector("dialog[open] .btn-primary:text-is('Install and Restart')", { timeout: 15_000 });
    expect(await page.textContent("dialog[open] .dlg-title")).toBe("Update ready");
    await page.click("dialog[open] .btn-primary:text-is('Install and Restart')");
    expect((await server.exited).code).toBe(0);
    await waitFor(() => existsSync(feed.marker), "the installer's record", 10_000);
  } finally {
    feed.stop();
  }
});

/** A state that fills every sidebar section. */
function fullState(server) {
  const root = join(server.home, "files");
  for (const sub of ["docs", "music", "photos"]) mkdirSync(join(root, sub), { recursive: true });
  writeFileSync(join(root, "notes.txt"), "Shopping:\n- milk\n- <bread>\n");
  const item = (name) => ({ path: join(root, name), name });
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
  return {
    root,
    extra: {
      favorites: [
        { ...item("docs"), addedAt: 1 },
        { ...item("music"), addedAt: 2 },
      ],
      recents: [
        { ...item("photos"), visitedAt: 2 },
        { ...item("docs"), visitedAt: 1 },
      ],
      remoteConns: [conn("c1", "nas", "sftp", 22), conn("c2", "files", "ftp", 21)],
      shelf: [
        { ...item("notes.txt"), isDir: false, addedAt: 1 },
        { ...item("photos"), isDir: true, addedAt: 2 },
      ],
      sideGroups: [
        { id: "sg-1", name: "Work", items: [item("docs")] },
        { id: "sg-2", name: "Later", items: [] },
      ],
    },
  };
}

for (const theme of ["dark", "light"])
  test(`sidebar and dialogs: screenshots in the ${theme} theme`, async (ctx) => {
    const server = await ctx.startServer();
    const { root, extra } = fullState(server);
    {
      seed(server, { panes: [join(root, "docs")], theme, extra });
      const { page, errors } = await openWindow(ctx, server);
      await page.waitForSelector(".side-shelf .side-item");
      expect(await texts(page, ".side-sec:has(h2:has-text('Remote')) .side-item-meta")).toEqual(["sftp", "ftp"]);
      expect(await page.getAttribute(".side-sec:has(h2:has-text('Favorites')) .side-item >> nth=0", "class")).toBe(
        "side-item active",
      );
      await page.hover(".side-shelf .side-shelf-item >> nth=0");
      await ctx.screenshot(page, `sidebar-${theme}`);

      const shots = [
        [
          "preview",
          () => emit(page, "ctx-app-action", { action: "preview", path: join(root, "notes.txt"), paneId: 0 }),
          ".preview-pre",
        ],
        ["ledger", () => page.click(`.status-btn[title="State Ledger"]`), ".ledger-table, .dlg-note"],
        ["group-create", () => page.click(".side-item.group-add"), ".text-input"],
        ["group-rename", () => section(page, "Work").locator("[aria-label='Rename Group']").click(), ".text-input"],
        ["group-delete", () => section(page, "Work").locator("[aria-label='Delete Group']").click(), ".dlg-note"],
        ["shelf-clear", () => page.click("[aria-label='Clear shelf']"), ".dlg-note"],
      ];
      for (const [name, open, ready] of shots) {
        await open();
        await page.waitForSelector(`dialog[open] :is(${ready})`);
        await ctx.screenshot(page, `dialog-${name}-${theme}`);
        await page.keyboard.press("Escape");
        await waitFor(async () => (await page.$("dialog[open]")) === null, `${name} closed`);
      }
      const offer = {
        phase: "available",
        version: "0.2.0",
        currentVersion: "0.1.0",
        percent: null,
        error: null,
        notes: "- Faster listings\n- Shelf across restarts",
      };
      await emit(page, "update-state", offer);
      await page.waitForSelector("dialog[open] .up-notes");
      await ctx.screenshot(page, `dialog-update-available-${theme}`);
      await holdPolling(page);
      await emit(page, "update-state", { ...offer, phase: "downloading", percent: 42 });
      await page.waitForSelector("dialog[open] .up-progress");
      await ctx.screenshot(page, `dialog-update-downloading-${theme}`);
      await emit(page, "update-state", { ...offer, phase: "ready" });
      await page.waitForSelector("dialog[open] .dlg-actions .btn-primary:text-is('Install and Restart')");
      await ctx.screenshot(page, `dialog-update-ready-${theme}`);
      expect(errors).toEqual([]);
      await page.close();
    }
  });
