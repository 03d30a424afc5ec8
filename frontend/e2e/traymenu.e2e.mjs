// The popup-menu window's commands and the shell context menu in the loopback face, through
// the real back end.
import { join } from "node:path";
import { writeFileSync } from "node:fs";
import { expect, test } from "./harness.mjs";

const call = (page, cmd, args = {}) =>
  page.evaluate(
    ([c, a]) =>
      window.__corvaneHost.invoke(c, a).then(
        (ok) => ({ ok }),
        (error) => ({ error }),
      ),
    [cmd, args],
  );

async function open(ctx, server, path) {
  const page = await ctx.newPage();
  await page.goto(server.url); // takes the session cookie
  if (path) await page.goto(`${server.origin}${path}`);
  await page.waitForFunction(() => window.__corvaneHost !== undefined);
  return page;
}

test("context menu: the loopback face has no native menu, so the page is told to use its own", async (ctx) => {
  const file = join(ctx.server.home, "notes.txt");
  writeFileSync(file, "hello\n");
  const page = await open(ctx, ctx.server);
  const args = { path: file, submenuLabel: "Corvane", actions: [["copy", "Copy"]], paneId: 0, background: false };
  const refused = await call(page, "shell_context_cmd", args);
  expect(refused.error.code).toBe("unsupported");
  const blank = await call(page, "shell_context_cmd", { ...args, path: "  " });
  expect(blank.error).toEqual({ code: "invalidPath", message: "empty path" });
});

test("popup menu: its page lists the actions, sizes its window, and quit ends the program with 0", async (ctx) => {
  const server = await ctx.startServer();
  const popup = await open(ctx, server, "/tray-menu.html");
  const items = await call(popup, "tray_menu_items");
  expect(items.ok.map((i) => i.action)).toEqual(["settings", "check-updates", "quit"]);
  expect((await call(popup, "resize_tray_menu", { width: 292, height: 150 })).ok).toBe(null);
  expect((await call(popup, "tray_menu_action", { action: "hide" })).ok).toBe(null);

  // The answer may be lost with the process, or the page closed under it: the exit code is
  // what counts, and a call left pending must not end the test run as an unhandled rejection.
  call(popup, "tray_menu_action", { action: "quit" }).catch(() => {});
  const ended = await server.exited;
  expect(ended).toEqual({ code: 0, signal: null });
});
