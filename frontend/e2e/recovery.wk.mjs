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

test("window: a drop and a paste on a pane showing the card of a folder that could not be read copy nothing and note the card's reason, at 960x640 and 640x420", async (ctx) => {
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
