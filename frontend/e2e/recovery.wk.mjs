// What the window does while a region shows an error card, in the program's own window: a pane
// whose folder could not be read takes no entries, and the sidebar's card asks the back end again.
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "./harness.mjs";
import { Key } from "./webdriver.mjs";
import { writeState } from "./seedState.mjs";
import { resize, SIZES } from "./window.mjs";

const statusNote = () => document.querySelector(".statusbar .status-note")?.textContent ?? "";

/** Run in the page: drags `name` from the first pane and drops it on the second pane's list area,
 * by the events a pointer's drag would send (WebDriver's actions do not complete one). */
const dragToSecondPane = (name) => {
  const [from, to] = document.querySelectorAll("section.pane");
  const row = [...from.querySelectorAll(".row")].find((r) => r.querySelector(".name-text").textContent === name);
  const data = new DataTransfer();
  const send = (el, type) =>
    el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
  send(row, "dragstart");
  const area = to.querySelector(".listwrap");
  send(area, "dragenter");
  send(area, "dragover");
  send(area, "drop");
  send(row, "dragend");
  return data.types.length;
};

test("window: a drop, a paste and the background menu's New from Template and Add This Folder to Favorites on a pane showing the card of a folder that could not be read do nothing and note the card's reason, at 960x640 and 640x420", async (ctx) => {
  const home = ctx.newHome();
  const src = join(home, "src");
  const dest = join(home, "dest");
  mkdirSync(src, { recursive: true });
  mkdirSync(dest, { recursive: true });
  writeFileSync(join(src, "a.txt"), "a\n");
  writeState(home, { layout: "two", panes: [src, dest] });
  const s = await ctx.openApp(home);
  await s.waitFor(() => document.querySelectorAll("section.pane")[0]?.querySelector(".row"), "the source row");
  const gone = join(dest, "gone");
  const failures = [];
  const copiedSomewhere = () => readdirSync(dest).length > 0 || readdirSync(src).length !== 1 || existsSync(gone);
  const note = () => s.exec(statusNote);
  /** Waits for the note `reason` or for a copy on disk, whichever comes, and says which came. */
  const outcome = async (what, reason) => {
    for (const end = Date.now() + 20_000; ;) {
      if (copiedSomewhere()) return { copied: readdirSync(dest), note: await note() };
      const shown = await note();
      if (shown === reason) return null;
      if (Date.now() > end) return { timedOut: what, note: shown };
      await new Promise((r) => setTimeout(r, 30));
    }
  };
  const copyInFirstPane = async () => {
    await s.click("section.pane .row .name-text", { text: "a.txt", button: 2 });
    await s.waitFor(() => document.querySelector(".ctxmenu"), "the entry menu");
    await s.click(".ctxmenu .ctx-item", { text: "Copy" });
    await s.waitFor(
      () => document.querySelector(".statusbar .status-note")?.textContent.startsWith("Copied"),
      "the copy's note",
    );
  };
  for (const size of SIZES) {
    await resize(s, size);
    // The second pane is sent to a folder that is not there: its card shows, "dest" behind it.
    await s.click("section.pane + section.pane .crumb-edit");
    await s.waitFor(() => document.activeElement?.classList.contains("path-input"), "the path field");
    await s.chord([Key.Control], "a");
    await s.keys(`${gone}${Key.Enter}`);
    await s.waitFor(() => document.querySelectorAll("section.pane")[1].querySelector(".error-card"), "the card");
    const reason = await s.exec(
      () => document.querySelectorAll("section.pane")[1].querySelector(".error-card .error-text").textContent,
    );

    await copyInFirstPane();
    if ((await s.exec(dragToSecondPane, "a.txt")) === 0) failures.push({ size: size.width, drag: "carried nothing" });
    const dropped = await outcome("the drop", reason);
    await ctx.screenshot(s, `wk-recovery-drop-${size.width}x${size.height}`);
    if (dropped) {
      failures.push({ size: size.width, drop: dropped, reason });
      break;
    }

    await copyInFirstPane();
    await s.click("section.pane + section.pane .error-card .error-title");
    await s.chord([Key.Control], "v");
    const pasted = await outcome("the paste", reason);
    await ctx.screenshot(s, `wk-recovery-paste-${size.width}x${size.height}`);
    if (pasted) {
      failures.push({ size: size.width, paste: pasted, reason });
      break;
    }

    // The background menu's choices that would act on the folder behind the card.
    for (const item of ["New from Template", "Add This Folder to Favorites"]) {
      await copyInFirstPane();
      await s.click("section.pane + section.pane .error-card .error-title", { button: 2 });
      await s.waitFor(() => document.querySelector(".ctxmenu"), "the background menu");
      await s.click(".ctxmenu .ctx-item", { text: item });
      const chosen = await outcome(item, reason);
      const acted = await s.exec(() => ({
        dialog: document.querySelector("dialog[open]")?.textContent ?? null,
        favourites: document.querySelector(".sidebar").textContent.includes("No favorites yet") ? 0 : "some",
      }));
      await ctx.screenshot(s, `wk-recovery-menu-${item.split(" ")[0].toLowerCase()}-${size.width}x${size.height}`);
      if (chosen || acted.dialog !== null || acted.favourites !== 0)
        failures.push({ size: size.width, item, chosen, ...acted, reason });
    }

    // Dismissed, the card leaves the folder behind it, which takes the paste.
    await s.click("section.pane + section.pane .error-card .btn");
    await s.waitFor(() => !document.querySelector(".error-card"), "the card gone");
    await s.click("section.pane + section.pane .listwrap");
    await s.chord([Key.Control], "v");
    await s.waitFor(() => document.querySelectorAll("section.pane")[1].querySelector(".row"), "the pasted row");
    rmSync(join(dest, "a.txt"));
    await s.waitFor(() => !document.querySelectorAll("section.pane")[1].querySelector(".row"), "the pasted row gone");
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});

/** Run in the page: the next state the back end answers reaches the page with its favourites
 * malformed; later answers pass as they are. */
const breakNextState = () => {
  const host = window.__corvaneHost;
  const receive = host.receive;
  host.receive = (frame) => {
    const msg = JSON.parse(frame);
    if (msg.ok && msg.result && typeof msg.result === "object" && "favorites" in msg.result) {
      host.receive = receive;
      return receive(JSON.stringify({ ...msg, result: { ...msg.result, favorites: 7 } }));
    }
    return receive(frame);
  };
};

test("window: while a malformed state shows the sidebar's card, the menus and Settings work, and its Refresh asks the back end again, at 960x640 and 640x420", async (ctx) => {
  const home = ctx.newHome();
  const files = join(home, "files");
  mkdirSync(join(files, "sub"), { recursive: true });
  writeFileSync(join(files, ".hidden.txt"), "h\n");
  writeState(home, { layout: "one", panes: [files] });
  const s = await ctx.openApp(home);
  await s.waitFor(() => document.querySelector("section.pane .row"), "the rows");
  const failures = [];
  for (const size of SIZES) {
    await resize(s, size);
    await s.exec(breakNextState);
    // Showing hidden items answers the whole state.
    await s.exec(() =>
      [...document.querySelectorAll(".toolbar .tbtn")]
        .find((b) => /hidden/i.test(b.getAttribute("aria-label")))
        .click(),
    );
    await s.waitFor(
      () => document.querySelector('.region-error[data-region="sidebar"] .error-card'),
      "the sidebar's card",
    );
    await s.frames();
    await ctx.screenshot(s, `wk-recovery-sidebar-card-${size.width}x${size.height}`);

    // The entry menu opens with its items.
    await s.click("section.pane .row .name-text", { text: "sub", button: 2 });
    const menu = await s
      .waitFor(
        () => [...document.querySelectorAll(".ctxmenu .ctx-item")].map((b) => b.textContent),
        "the entry menu",
        5_000,
      )
      .catch(() => []);
    if (!menu.includes("Open") || !menu.includes("Copy")) failures.push({ size: size.width, menu });
    await s.keys(Key.Escape);
    await s.waitFor(() => !document.querySelector(".ctxmenu"), "the menu closed", 5_000).catch(() => {});

    // Settings, from the card, and back.
    const settings = await s.exec(() =>
      [...document.querySelectorAll('.region-error[data-region="sidebar"] .btn')].map((b) => b.textContent),
    );
    if (settings.includes("Settings")) {
      await s.click('.region-error[data-region="sidebar"] .btn', { text: "Settings" });
      await s.waitFor(() => document.querySelector(".set-back"), "the settings page");
      await ctx.screenshot(s, `wk-recovery-settings-${size.width}x${size.height}`);
      await s.click(".set-back");
      await s.waitFor(() => document.querySelector("section.pane .row"), "the panes again");
    } else failures.push({ size: size.width, cardButtons: settings });

    // Refresh reads the state again, which draws the sidebar.
    await s.click('.region-error[data-region="sidebar"] .btn', { text: "Refresh" });
    const back = await s
      .waitFor(
        () => !document.querySelector(".region-error") && document.querySelector(".side-foot .side-item"),
        "the sidebar",
        5_000,
      )
      .catch(() => false);
    await ctx.screenshot(s, `wk-recovery-sidebar-back-${size.width}x${size.height}`);
    if (!back) {
      failures.push({ size: size.width, refresh: "the card stays" });
      break;
    }
  }
  expect(failures).toEqual([]);
  expect(await s.exec(() => window.__wkErrors)).toEqual([]);
});
