import { expect, test } from "./harness.mjs";

async function openPage(ctx, path = "/") {
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(ctx.server.url.replace("/?", `${path}?`));
  await page.waitForFunction(() => window.__corvaneHost !== undefined);
  return { page, errors };
}

test("page: loads from the loopback face with its scripts", async (ctx) => {
  const { page, errors } = await openPage(ctx);
  expect(new URL(page.url()).search).toBe("");
  expect(await page.title()).toBe("Corvane");
  await page.waitForSelector(".zev-winheader-brand");
  expect(await page.textContent(".zev-winheader-brand")).toBe("Corvane");
  // The body holds the one mount point, and the application renders inside it.
  const body = await page.evaluate(() =>
    [...document.body.children].map((el) => ({ tag: el.localName, id: el.id, app: el.firstElementChild?.className })),
  );
  expect(body).toEqual([{ tag: "div", id: "app", app: "app" }]);
  await ctx.screenshot(page, "main");
  expect(errors).toEqual([]);
});

test("page: commands answer through the bridge, and an unknown one is refused by name", async (ctx) => {
  const { page } = await openPage(ctx);
  expect(await page.evaluate(() => window.__corvaneHost.invoke("update_version", {}))).toBe("0.1.0");
  const rejection = await page.evaluate(() =>
    window.__corvaneHost.invoke("x", {}).then(
      () => "resolved",
      (e) => e,
    ),
  );
  expect(rejection).toBe("Command x not found");
});

test("page: window operations of the main window", async (ctx) => {
  const { page } = await openPage(ctx);
  const outcome = await page.evaluate(async () => {
    const { appWindow } = window.__corvaneHost;
    const resized = new Promise((resolve) => appWindow.onResized(resolve));
    const before = await appWindow.isMaximized();
    await appWindow.toggleMaximize();
    const size = await resized;
    const after = await appWindow.isMaximized();
    await appWindow.toggleMaximize();
    return { before, after, size };
  });
  expect(outcome).toEqual({ before: false, after: true, size: { width: 1920, height: 1080 } });
});

test("page: the popup page may call commands but no window or event operation", async (ctx) => {
  const main = await openPage(ctx);
  const tray = await openPage(ctx, "/tray-menu.html");
  expect(await tray.page.title()).toBe("Tray Menu");
  const listen = () =>
    window.__corvaneHost.listen("ctx-app-action", (e) => {
      window.__seen = [...(window.__seen ?? []), e.payload];
    });
  await main.page.evaluate(listen);
  await tray.page.evaluate(listen);

  const refused = await tray.page.evaluate(() => window.__corvaneHost.appWindow.minimize().catch((e) => e));
  expect(refused).toBe("window.minimize not allowed on window tray-menu");
  expect(await tray.page.evaluate(() => window.__corvaneHost.invoke("x").catch((e) => e))).toBe("Command x not found");

  await tray.page.evaluate(() => window.__corvaneHost.emit("ctx-app-action", { from: "tray" }));
  await main.page.evaluate(() => window.__corvaneHost.emit("ctx-app-action", { from: "main" }));
  await main.page.waitForFunction(() => (window.__seen ?? []).length > 0);
  // A round trip on the popup's own channel, so anything sent to it has arrived.
  await tray.page.evaluate(() => window.__corvaneHost.invoke("x").catch(() => {}));
  expect(await main.page.evaluate(() => window.__seen)).toEqual([{ from: "main" }]);
  expect(await tray.page.evaluate(() => window.__seen ?? [])).toEqual([]);
});
