// End-to-end tests: the real back end in its loopback face, the real page in headless Chromium.
//   CORVANE_BIN=path/to/corvane node e2e/run.mjs [--json OUT] [name filter]
// Writes {"passed":N,"failed":N,"skipped":[{name,reason}]} to OUT and keeps screenshots in a
// temporary artifacts folder.
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, runTests, startServer, tempRoot } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const jsonAt = args.indexOf("--json");
const jsonOut = jsonAt >= 0 ? args[jsonAt + 1] : undefined;
const filter = args.filter((a, i) => a !== "--json" && (jsonAt < 0 || i !== jsonAt + 1))[0];
const bin = process.env.CORVANE_BIN;
// Generous: CI machines may have two cores, and a hung test still ends.
const TEST_TIMEOUT_MS = 90_000;

function report(passed, failed, skipped = []) {
  if (jsonOut) writeFileSync(jsonOut, JSON.stringify({ passed, failed, skipped }));
  console.log(`e2e: ${passed} passed, ${failed} failed, ${skipped.length} skipped`);
}

if (!bin) {
  console.error("e2e: set CORVANE_BIN to the back end's binary");
  report(0, 1);
  process.exit(1);
}

for (const file of readdirSync(here)
  .filter((f) => f.endsWith(".e2e.mjs"))
  .sort()) {
  await import(pathToFileURL(join(here, file)).href);
}

const root = tempRoot();
const artifacts = join(root, "artifacts");
mkdirSync(artifacts);
let browser;
let server;
try {
  browser = await chromium.launchPersistentContext(join(root, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_ARGS],
  });
  server = await startServer(bin, root);
} catch (e) {
  console.error(`e2e: cannot start: ${e.stack ?? e}`);
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
  report(0, 1);
  process.exit(1);
}

const ctx = {
  server,
  browser,
  artifacts,
  /** A fresh page, closed after the test. */
  async newPage() {
    const page = await browser.newPage();
    ctx.pages.push(page);
    return page;
  },
  /**
   * A server of the test's own, stopped after the test; `testHost` runs the test build of the
   * program (corvane-test-host, beside the back end) with these arguments.
   */
  async startServer(env, testHost) {
    const s = testHost
      ? await startServer(join(dirname(bin), "corvane-test-host"), root, env, testHost.args)
      : await startServer(bin, root, env);
    ctx.servers.push(s);
    return s;
  },
  async screenshot(page, name) {
    const path = join(artifacts, `${name}.png`);
    await page.screenshot({ path });
    return path;
  },
  /** A folder of the test's own, removed with the run's others. */
  tempDir(prefix) {
    return mkdtempSync(join(root, `${prefix}-`));
  },
  pages: [],
  servers: [],
};

let { passed, failed, skipped } = await runTests({
  ctx,
  filter,
  timeoutMs: TEST_TIMEOUT_MS,
  before() {
    ctx.pages = [];
    ctx.servers = [];
  },
  async onFail(name) {
    const page = ctx.pages[0];
    if (page) await ctx.screenshot(page, name);
  },
  async after() {
    for (const page of ctx.pages) await page.close().catch(() => {});
    for (const s of ctx.servers) await s.stop();
  },
});

await browser.close();
const stillRunning = server.proc.exitCode === null && server.proc.signalCode === null;
await server.stop();
if (!stillRunning) {
  failed++;
  console.log(`  FAIL  the shared back end ended during the run\n${server.stderr()}`);
}
// Only screenshots of failures are kept; a run without any leaves nothing behind.
if (readdirSync(artifacts).length === 0) {
  rmSync(root, { recursive: true, force: true });
} else {
  for (const entry of readdirSync(root)) {
    if (entry !== "artifacts") rmSync(join(root, entry), { recursive: true, force: true });
  }
  console.log(`e2e: screenshots in ${artifacts}`);
}
report(passed, failed, skipped);
process.exit(failed === 0 ? 0 : 1);
