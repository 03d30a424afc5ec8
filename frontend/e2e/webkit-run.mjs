// End-to-end tests in the engine the program ships: the program's own GTK window, under an Xvfb
// display of the run's own with openbox (for maximising), driven through WebKitWebDriver.
//   CORVANE_BIN=path/to/corvane node e2e/webkit-run.mjs [--json OUT] [name filter]
// Test files are e2e/*.wk.mjs. Writes {"passed":N,"failed":N,"skipped":[{name,reason}]} to OUT
// and keeps screenshots in $CORVANE_ARTIFACTS, or else in a temporary artifacts folder.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { homeEnv, runTests, tempRoot } from "./harness.mjs";
import { newSession, startDriver } from "./webdriver.mjs";
import { panesStarted } from "./window.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const jsonAt = args.indexOf("--json");
const jsonOut = jsonAt >= 0 ? args[jsonAt + 1] : undefined;
const filter = args.filter((a, i) => a !== "--json" && (jsonAt < 0 || i !== jsonAt + 1))[0];
const bin = process.env.CORVANE_BIN;
const TEST_TIMEOUT_MS = 180_000;
// The name the program gives WebKit (its GLib program name).
const APP_NAME = "com.corvane.app";

function report(passed, failed, skipped = []) {
  if (jsonOut) writeFileSync(jsonOut, JSON.stringify({ passed, failed, skipped }));
  console.log(`webkit e2e: ${passed} passed, ${failed} failed, ${skipped.length} skipped`);
}

if (!bin) {
  console.error("webkit e2e: set CORVANE_BIN to the back end's binary");
  report(0, 1);
  process.exit(1);
}

/** Starts Xvfb on a free display and openbox on it; resolves once the window manager runs. */
async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const env = { ...process.env, DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  const wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" });
  for (const end = Date.now() + 30_000; ;) {
    if (Date.now() > end || wm.exitCode !== null) throw new Error("openbox did not start");
    try {
      if (execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env }).toString().includes("window id")) break;
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    env,
    async stop() {
      for (const p of [wm, xvfb]) {
        if (p.exitCode === null && p.signalCode === null) {
          const gone = new Promise((r) => p.on("exit", r));
          p.kill("SIGTERM");
          await gone;
        }
      }
    },
  };
}

for (const file of readdirSync(here)
  .filter((f) => f.endsWith(".wk.mjs"))
  .sort()) {
  await import(pathToFileURL(join(here, file)).href);
}

const root = tempRoot();
const artifacts = process.env.CORVANE_ARTIFACTS ? resolve(process.env.CORVANE_ARTIFACTS) : join(root, "artifacts");
mkdirSync(artifacts, { recursive: true });
let display;
try {
  display = await startDisplay();
} catch (e) {
  console.error(`webkit e2e: cannot start the display: ${e.stack ?? e}`);
  report(0, 1);
  process.exit(1);
}

/** A HOME of its own below the run's folder, with the XDG folders the program uses. */
function newHome() {
  const home = join(root, `home-${Math.random().toString(36).slice(2, 10)}`);
  for (const sub of [".local/share/com.corvane.app", ".local/state", ".config", ".cache", "tmp"]) {
    mkdirSync(join(home, sub), { recursive: true });
  }
  return home;
}

/** Whether this machine lets a test give the program mounts of its own. */
function canMount() {
  try {
    execFileSync("unshare", ["--mount", "--propagation", "private", "true"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;

/** A script in `home` that starts the program in a private mount namespace with `mounts`. */
function mountingLauncher(home, mounts) {
  const binds = mounts.map(([from, to]) => `mount --bind ${quote(from)} ${quote(to)}`).join(" && ");
  const script = join(home, "launch-with-mounts.sh");
  const inner = `${binds} && exec "$0" "$@"`;
  writeFileSync(
    script,
    `#!/bin/sh\nexec unshare --mount --propagation private /bin/sh -c ${quote(inner)} ${quote(bin)} "$@"\n`,
    { mode: 0o755 },
  );
  return script;
}

const ctx = {
  artifacts,
  canMount: canMount(),
  // The X display the window is on, for input that goes through the window (see xpointer.mjs).
  display: display.env.DISPLAY,
  newHome,
  /**
   * Starts the program on `home` (its state file written first, see the tests) in its own window
   * and resolves with the WebDriver session on it, once the page shows its panes. `mounts`, pairs
   * of folders, are bind-mounted source on target for the program alone, in a mount namespace of
   * its own (see `canMount`).
   */
  async openApp(home, { mounts = [] } = {}) {
    const driver = await startDriver({ ...display.env, ...homeEnv(home), CORVANE_AUTOMATION: "1" });
    ctx.drivers.push(driver);
    const binary = mounts.length === 0 ? bin : mountingLauncher(home, mounts);
    const s = await newSession(driver, { binary, browserName: APP_NAME });
    ctx.sessions.push(s);
    await s.waitFor(panesStarted, "the panes");
    // No console events through WebDriver: the page keeps its own errors.
    await s.exec(() => {
      window.__wkErrors = [];
      addEventListener("error", (e) => window.__wkErrors.push(String(e.message)));
      addEventListener("unhandledrejection", (e) => window.__wkErrors.push(String(e.reason)));
    });
    return s;
  },
  /** A PNG of the window as the display shows it, once what the page last changed is drawn. Taken
   * from the display: WebKit's own snapshot never answers for a view painted without compositing. */
  async screenshot(s, name) {
    const path = join(artifacts, `${name}.png`);
    await s.frames();
    const { x, y, width, height } = await s.windowRect();
    const crop = `${width}x${height}+${x}+${y}`;
    writeFileSync(
      path,
      execFileSync("import", ["-window", "root", "-crop", crop, "png:-"], { env: display.env, maxBuffer: 64 << 20 }),
    );
    return path;
  },
  sessions: [],
  drivers: [],
};

const { passed, failed, skipped } = await runTests({
  ctx,
  filter,
  timeoutMs: TEST_TIMEOUT_MS,
  before() {
    ctx.sessions = [];
    ctx.drivers = [];
  },
  async onFail(name) {
    const s = ctx.sessions[0];
    if (s) await ctx.screenshot(s, name);
  },
  async after() {
    // Ending the session closes the window, and the program with it.
    for (const s of ctx.sessions) await s.end();
    for (const d of ctx.drivers) await d.stop();
  },
});

await display.stop();
for (const entry of readdirSync(root)) {
  if (entry !== "artifacts") rmSync(join(root, entry), { recursive: true, force: true });
}
// The run's folder goes too once nothing is left in it (the screenshots may be kept elsewhere).
if (readdirSync(root).every((entry) => entry === "artifacts" && readdirSync(artifacts).length === 0)) {
  rmSync(root, { recursive: true, force: true });
}
console.log(`webkit e2e: screenshots in ${artifacts}`);
report(passed, failed, skipped);
process.exit(failed === 0 ? 0 : 1);
