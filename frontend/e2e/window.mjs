// Helpers of the main-window tests: a seeded state, the opened window and what its panes show.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";
import { stateDirOf, writeState } from "./seedState.mjs";

export const stateFile = (server) => join(stateDirOf(server.home), "state.json");

/** Writes a state file the window starts from: the given workspace and preferences. */
export function seed(server, { layout = "one", panes = [], prefs = {} } = {}) {
  writeState(server.home, { layout, panes, prefs });
}

/**
 * Whether the window has started, run in the page: every pane shows a folder it has listed.
 * Until the start-up state arrives the window has one pane without a folder (drawn ".empty",
 * like an empty folder), and what a test does then may be undone by the start-up.
 */
export const panesStarted = () => {
  const paths = [...document.querySelectorAll("section.pane .pane-foot-path")];
  return paths.length > 0 && paths.every((p) => p.title !== "");
};

/** A new page on the window, once its panes show rows; `before` may set the page up first. */
export async function openWindow(ctx, server, before = async () => {}) {
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await before(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.waitForFunction(panesStarted);
  await page.waitForSelector(".pane .row");
  return { page, errors };
}

export const names = (page, pane = 0) =>
  page.evaluate(
    (i) =>
      [...document.querySelectorAll("section.pane")[i].querySelectorAll(".row .name-text")].map((n) => n.textContent),
    pane,
  );
export const foot = (page, pane = 0) =>
  page.evaluate((i) => document.querySelectorAll(".pane-foot-path")[i].textContent, pane);

/**
 * Closes the window once the back end has saved the folders its panes show: a save still on its
 * way would otherwise land on the state a test seeds next for the same back end.
 */
export async function closeWindow(page, server) {
  const shown = JSON.stringify(await page.$$eval("section.pane .pane-foot-path", (paths) => paths.map((p) => p.title)));
  const saved = () =>
    JSON.stringify(JSON.parse(readFileSync(stateFile(server), "utf8")).workspace.panes.map((p) => p.path));
  await waitFor(() => saved() === shown, "the saved workspace");
  await page.close();
}

/**
 * Run in the page: where the text of the elements matching `css` starts a line between two
 * letters or digits, that is inside a word, each as "before|after".
 */
export const lineBreaksInWords = (css) => {
  const found = [];
  for (const el of document.querySelectorAll(css)) {
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      let top = null;
      for (let i = 0; i < n.data.length; i++) {
        const range = document.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        // A character just after a wrap may also report an empty box at the end of the line before.
        const r = [...range.getClientRects()].filter((b) => b.width > 0).pop();
        if (!r) continue;
        if (top !== null && r.top > top + 2 && /\w/.test(n.data[i]) && /\w/.test(n.data[i - 1] ?? ""))
          found.push(`${n.data.slice(Math.max(0, i - 10), i)}|${n.data.slice(i, i + 10)}`);
        top = r.top;
      }
    }
  }
  return found;
};

/** The window's default size and its smallest. */
export const SIZES = [
  { width: 960, height: 640 },
  { width: 640, height: 420 },
];

/** Sizes the window and waits until the page has that size. */
export async function resize(s, { width, height }) {
  await s.setWindowRect({ width, height });
  await s.waitFor((w, h) => innerWidth === w && innerHeight === h, `a ${width}x${height} page`, 20_000, width, height);
  await s.frames();
}

/** The layouts, in the order of the layout menu. */
export const LAYOUTS = ["one", "two", "three", "grid"];

// WebDriver's code for the Backspace key.
export const BACKSPACE = "\uE003";

/** Picks `layout` from the layout menu and waits for its panes, in either language. */
export async function chooseLayout(s, layout) {
  await s.click('.tbtn:is([aria-label="Choose layout"], [aria-label="选择布局"])');
  await s.waitFor(() => document.querySelector(".layout-menu .ctx-item"), "the layout menu");
  await s.exec((i) => document.querySelectorAll(".layout-menu .ctx-item")[i].click(), LAYOUTS.indexOf(layout));
  await s.waitFor(
    (n) =>
      document.querySelectorAll("section.pane").length === n &&
      [...document.querySelectorAll("section.pane")].every((p) => p.querySelector(".row")),
    `the ${layout} layout`,
    20_000,
    LAYOUTS.indexOf(layout) + 1,
  );
  await s.frames();
}

/** Maximises the window with its title bar's button and waits for the maximised page. */
export async function maximise(s) {
  await s.click(".zev-winheader-controls .zev-winheader-btn:nth-child(2)");
  await s.waitFor(
    () => document.documentElement.classList.contains("maximized") && innerWidth > 960,
    "the maximised window",
  );
  await s.frames();
}
