// Helpers of the main-window tests: a seeded state, the opened window and what its panes show.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const stateFile = (server) => join(server.home, ".local/share/com.corvane.app/state.json");

/** Writes a state file the window starts from: the given workspace and preferences. */
export function seed(server, { layout = "one", panes = [], prefs = {} } = {}) {
  const dir = join(server.home, ".local/share/com.corvane.app");
  mkdirSync(dir, { recursive: true });
  const state = {
    prefs: { sortBy: "name", sortDir: "asc", showHidden: false, theme: "dark", lang: "en", viewMode: "details",
      keymap: "explorer", groupBy: "none", columns: ["size", "mtime", "type"], ...prefs },
    workspace: { layout, panes: panes.map((path) => ({ path })) },
  };
  writeFileSync(stateFile(server), JSON.stringify(state));
}

/** A new page on the window, once its panes show rows; `before` may set the page up first. */
export async function openWindow(ctx, server, before = async () => {}) {
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await before(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.waitForSelector(".pane .row");
  return { page, errors };
}

export const names = (page, pane = 0) =>
  page.evaluate((i) => [...document.querySelectorAll("section.pane")[i].querySelectorAll(".row .name-text")].map((n) => n.textContent), pane);
export const foot = (page, pane = 0) => page.evaluate((i) => document.querySelectorAll(".pane-foot-path")[i].textContent, pane);

