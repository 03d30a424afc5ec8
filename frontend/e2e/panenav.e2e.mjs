// The pane's navigation aids, menus and transfers against the real back end: path completion,
// pinyin type-ahead with its converter loaded only when needed, cut and paste, deletion to the
// trash, drags between panes and files dragged in from outside the page.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test, waitFor } from "./harness.mjs";
import { closeWindow, foot, names, openWindow, seed } from "./window.mjs";

const pane = (i) => `section.pane >> nth=${i}`;
const selected = (page, i = 0) =>
  page.evaluate(
    (n) =>
      [...document.querySelectorAll("section.pane")[n].querySelectorAll(".row.sel .name-text")].map(
        (e) => e.textContent,
      ),
    i,
  );

/** Folders `src` and `dest` in the test home, `src` holding a few files. */
function twoFolders(server) {
  const src = join(server.home, "src");
  const dest = join(server.home, "dest");
  mkdirSync(join(src, "sub"), { recursive: true });
  mkdirSync(dest);
  for (const name of ["one.txt", "two.txt", "three.md"]) writeFileSync(join(src, name), name);
  return { src, dest };
}

test("panenav: Tab completes names in the path field and Enter opens the folder", async (ctx) => {
  const server = await ctx.startServer();
  const root = join(server.home, "tree");
  for (const dir of ["alpha/inner", "alps", "beta"]) mkdirSync(join(root, dir), { recursive: true });
  writeFileSync(join(root, "alpine.txt"), "");
  for (const theme of ["dark", "light"]) {
    seed(server, { panes: [root], prefs: { theme } });
    const { page, errors } = await openWindow(ctx, server);
    await page.click(".crumb-edit");
    expect(await page.inputValue(".path-input")).toBe(root);
    await page.fill(".path-input", `${root}/al`);
    await page.waitForSelector(".ac-item");
    const offered = () => page.$$eval(".ac-item", (items) => items.map((i) => i.textContent.trim()));
    expect(await offered()).toEqual(["alpha", "alps", "alpine.txt"]);
    await ctx.screenshot(page, `panenav-completion-${theme}`);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Tab");
    expect(await page.inputValue(".path-input")).toBe(`${root}/alpha/`);
    await page.keyboard.type("i");
    await waitFor(async () => (await offered()).join() === "inner", "the listing of alpha");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await foot(page)) === join(root, "alpha", "inner"), "the completed folder");
    expect(await page.$(".path-input")).toBe(null);
    expect(errors).toEqual([]);
    await closeWindow(page, server);
  }
});

test("panenav: the pinyin converter loads only for Chinese names, once, and bj finds 北京", async (ctx) => {
  const server = await ctx.startServer();
  const plain = join(server.home, "plain");
  const chinese = join(server.home, "chinese");
  mkdirSync(plain);
  mkdirSync(chinese);
  for (const name of ["bar.txt", "bjork.txt", "zed.txt"]) writeFileSync(join(plain, name), "");
  for (const name of ["bar.txt", "北京.txt", "南京.txt"]) writeFileSync(join(chinese, name), "");
  seed(server, { panes: [plain] });
  const loads = [];
  const { page } = await openWindow(ctx, server, async (p) => {
    p.on("request", (r) => {
      if (r.url().includes("pinyinConverter")) loads.push(r.url());
    });
  });
  await page.click(`${pane(0)} >> .pane-foot`);
  await page.keyboard.type("bj");
  await waitFor(async () => (await selected(page)).join() === "bjork.txt", "bjork.txt by its letters");
  await page.waitForTimeout(300);
  expect(loads.length).toBe(0);

  await page.click(".crumb-edit");
  await page.fill(".path-input", chinese);
  await page.keyboard.press("Enter");
  await waitFor(async () => (await names(page)).includes("北京.txt"), "the Chinese folder");
  await waitFor(() => loads.length === 1, "the converter chunk");
  await page.click(`${pane(0)} >> .pane-foot`);
  await waitFor(async () => {
    await page.keyboard.press("Escape");
    await page.keyboard.type("bj");
    return (await selected(page)).join() === "北京.txt";
  }, "北京.txt by its initials");
  await page.keyboard.press("Escape");
  await page.keyboard.type("nanj");
  expect(await selected(page)).toEqual(["南京.txt"]);
  await ctx.screenshot(page, "panenav-pinyin");

  await page.click("[aria-label='Back']");
  await waitFor(async () => (await foot(page)) === plain, "back to the plain folder");
  await page.click("[aria-label='Forward']");
  await waitFor(async () => (await names(page)).includes("北京.txt"), "the Chinese folder again");
  await page.waitForTimeout(300);
  expect(loads.length).toBe(1);
});

test("panenav: cut in one pane and paste in the other moves the file on disk", async (ctx) => {
  const server = await ctx.startServer();
  const { src, dest } = twoFolders(server);
  seed(server, { layout: "two", panes: [src, dest] });
  const { page } = await openWindow(ctx, server);
  await page.click(`${pane(0)} >> .row:has-text('one.txt')`);
  await page.click(`${pane(0)} >> .row:has-text('two.txt')`, { modifiers: ["Control"] });
  await page.keyboard.press("Control+x");
  expect(await page.textContent(".status-note")).toBe("Cut 2 item(s)");
  await page.click(`${pane(1)} >> .pane-foot`);
  await page.keyboard.press("Control+v");
  await waitFor(async () => (await names(page, 1)).join() === "one.txt,two.txt", "the pasted files");
  expect(existsSync(join(dest, "one.txt")) && existsSync(join(dest, "two.txt"))).toBe(true);
  expect(existsSync(join(src, "one.txt")) || existsSync(join(src, "two.txt"))).toBe(false);
  // The watch may show the files before the last move has answered.
  await waitFor(
    async () => (await page.textContent(".status-note")) === "Paste finished: 2 succeeded, 0 failed",
    "the paste's note",
  );

  // The clipboard is empty after a cut that went through.
  await page.keyboard.press("Control+v");
  await waitFor(async () => (await page.textContent(".status-note")) === "Clipboard is empty", "the empty clipboard");
});

test("panenav: delete through the menu puts the file into the trash, in both themes", async (ctx) => {
  const server = await ctx.startServer();
  const { src } = twoFolders(server);
  const trash = join(server.home, ".local/share/Trash/files");
  for (const [theme, victim] of [
    ["dark", "one.txt"],
    ["light", "two.txt"],
  ]) {
    seed(server, { panes: [src], prefs: { theme } });
    const { page } = await openWindow(ctx, server);
    await page.click(`.row:has-text('${victim}')`, { button: "right" });
    await page.waitForSelector(".ctxmenu");
    await ctx.screenshot(page, `panenav-menu-${theme}`);
    await page.click(".ctxmenu .ctx-item.danger");
    await page.waitForSelector("dialog.dlg[open]");
    expect(await page.textContent("dialog.dlg .dlg-note")).toContain(`"${victim}"`);
    await ctx.screenshot(page, `panenav-delete-${theme}`);
    await page.click("dialog.dlg .btn-danger");
    await waitFor(async () => !(await names(page)).includes(victim), "the deleted row");
    expect(await page.textContent(".status-note")).toBe("Deleted 1 item(s)");
    expect(existsSync(join(src, victim))).toBe(false);
    expect(readdirSync(trash).includes(victim)).toBe(true);
    await page.close();
  }

  // The keyboard opens the background menu too, and Escape closes it.
  const { page } = await openWindow(ctx, server);
  await page.click(".pane-foot");
  await page.keyboard.press("Shift+F10");
  expect(await page.$$eval(".ctxmenu .ctx-item", (items) => items.map((i) => i.textContent))).toEqual([
    "Paste",
    "Add This Folder to Favorites",
    "New from Template",
    "Refresh",
  ]);
  await page.keyboard.press("Escape");
  expect(await page.$(".ctxmenu")).toBe(null);
});

/**
 * Opens the window with the back end's answer about file systems changed so that `otherRoot`
 * lies on a file system of its own, as a tmpfs at /tmp does, which the drive list leaves out:
 * a drag can then cross file systems inside one test home.
 */
async function withOtherFileSystem(ctx, server, otherRoot) {
  return openWindow(ctx, server, (page) =>
    page.routeWebSocket(/\/ipc/, (ws) => {
      const backend = ws.connectToServer();
      const asked = new Map();
      ws.onMessage((text) => {
        const frame = JSON.parse(text);
        if (frame.cmd === "fs_devices_cmd") asked.set(frame.id, frame.args.paths);
        backend.send(text);
      });
      backend.onMessage((text) => {
        const frame = JSON.parse(text);
        const paths = asked.get(frame.id);
        if (paths && frame.ok) {
          frame.result = frame.result.map((id, i) => (paths[i] === otherRoot ? "0:9999" : id));
          text = JSON.stringify(frame);
        }
        ws.send(text);
      });
    }),
  );
}

test("panenav: a drag between panes moves within one file system and copies across", async (ctx) => {
  const server = await ctx.startServer();
  const { src, dest } = twoFolders(server);
  const other = join(server.home, "other");
  mkdirSync(other);
  seed(server, { layout: "three", panes: [src, dest, other] });
  const { page } = await withOtherFileSystem(ctx, server, other);

  await page.dragAndDrop(`${pane(0)} >> .row:has-text('one.txt')`, `${pane(1)} >> .listwrap`);
  await waitFor(async () => (await names(page, 1)).includes("one.txt"), "the moved file");
  expect(existsSync(join(dest, "one.txt")) && !existsSync(join(src, "one.txt"))).toBe(true);
  await waitFor(async () => !(await names(page, 0)).includes("one.txt"), "the source pane without it");

  await page.dragAndDrop(`${pane(0)} >> .row:has-text('two.txt')`, `${pane(2)} >> .listwrap`);
  await waitFor(async () => (await names(page, 2)).includes("two.txt"), "the copied file");
  expect(existsSync(join(other, "two.txt")) && existsSync(join(src, "two.txt"))).toBe(true);
  await waitFor(async () => (await page.textContent(".status-note")) === "Copied 1 item(s)", "the copy's note");

  // Onto a pane of the same folder nothing happens.
  await page.dragAndDrop(`${pane(0)} >> .row:has-text('three.md')`, `${pane(0)} >> .listwrap`);
  await page.waitForTimeout(300);
  expect(existsSync(join(src, "three.md"))).toBe(true);
});

test("panenav: a file dragged in from outside the page is refused and leaves the page in place", async (ctx) => {
  const server = await ctx.startServer();
  const { src } = twoFolders(server);
  const outside = join(server.home, "outside.txt");
  writeFileSync(outside, "from the desktop");
  seed(server, { panes: [src] });
  const { page } = await openWindow(ctx, server);
  const url = page.url();
  // Seen after the page's own handlers: whether the page refused the drop.
  await page.evaluate(() => {
    window.__foreignDrags = [];
    for (const type of ["dragover", "drop"]) {
      window.addEventListener(type, (e) =>
        window.__foreignDrags.push([type, e.defaultPrevented, e.dataTransfer.dropEffect]),
      );
    }
  });
  const cdp = await page.context().newCDPSession(page);
  const box = await page.locator(".listwrap").boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files: [outside], dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await cdp.send("Input.dispatchDragEvent", { type, ...at, data });
  }
  await page.waitForTimeout(300);
  const seen = await page.evaluate(() => window.__foreignDrags);
  if (seen.length === 0) throw new Error("the drag never reached the page");
  expect(seen.filter(([, refused, effect]) => !refused || effect !== "none")).toEqual([]);
  expect(page.url()).toBe(url);
  expect(await names(page)).toEqual(["sub", "one.txt", "three.md", "two.txt"]);
});
