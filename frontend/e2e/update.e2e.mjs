// The self-update end to end: a local HTTPS feed with a signed test installer, the test build of
// the program pointed at it, and the page driving check, download and install.
import { existsSync, readFileSync } from "node:fs";
import { expect, test, waitFor } from "./harness.mjs";
import { startSignedFeed } from "./updateFeed.mjs";

test("update: the page sees available, downloading and ready, and install hands over and exits 0", async (ctx) => {
  const feed = await startSignedFeed(ctx);
  const { settings, marker } = feed;
  try {
    const server = await ctx.startServer({}, { args: ["--update-settings", settings] });

    const page = await ctx.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__corvaneHost !== undefined);
    await page.evaluate(async () => {
      window.__phases = [];
      await window.__corvaneHost.listen("update-state", (e) => window.__phases.push(e.payload.phase));
    });

    const checked = await page.evaluate(() => window.__corvaneHost.invoke("update_check_now", {}));
    expect(checked.status).toBe("available");
    expect(checked.version).toBe("0.2.0");
    await waitFor(() => page.evaluate(() => window.__phases.includes("available")), "the available event");

    await page.evaluate(() => window.__corvaneHost.invoke("update_download_start", {}));
    const ready = await waitFor(async () => {
      const s = await page.evaluate(() => window.__corvaneHost.invoke("update_state", {}));
      return s.phase === "ready" ? s : null;
    }, "the ready state");
    expect(ready.percent).toBe(100);
    expect(ready.version).toBe("0.2.0");
    const phases = await page.evaluate(() => window.__phases);
    expect(phases.indexOf("downloading") > phases.indexOf("available")).toBe(true);
    expect(phases.includes("ready")).toBe(true);

    // Install answers or the connection drops as the program leaves: either is fine here.
    await page.evaluate(() => window.__corvaneHost.invoke("update_install", {}).catch(() => null));
    const exit = await server.exited;
    expect(exit.code).toBe(0);
    await waitFor(() => existsSync(marker) && readFileSync(marker, "utf8").length > 0, "the installer's record");
    expect(readFileSync(marker, "utf8").split("\n")[0]).toBe("--update");
  } finally {
    feed.stop();
  }
});
