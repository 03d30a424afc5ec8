// A small test runner for end-to-end tests: test files call `test(name, fn)`; run.mjs runs
// every registered test against the real back end in its loopback face and headless Chromium.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

/** Headless Chromium's flags for the tests and the page benchmark: no sandbox, GPU or updates. */
export const CHROMIUM_ARGS = Object.freeze([
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
]);

export const tests = [];

/** Registers a test; `fn` gets the run's context (see run.mjs). */
export function test(name, fn) {
  tests.push({ name, fn });
}

/** Thrown by `skip`: the test did not run, for the reason it gives. */
export class Skipped extends Error {}

/**
 * Ends the test as skipped, for something this machine lacks. A run counts skips apart, and
 * scripts/test fails every skip that its list does not allow.
 */
export function skip(reason) {
  throw new Skipped(reason);
}

/**
 * Runs every registered test whose name holds `filter`, each under `timeoutMs`, and prints a
 * line per test. `before()` readies the context's per-test parts, `onFail()` keeps a picture
 * of a failure, `after()` ends what the test started. Resolves to {passed, failed, skipped},
 * skipped listing {name, reason}; a run that finds no test has failed.
 */
export async function runTests({ ctx, filter, timeoutMs, before, onFail, after }) {
  let passed = 0;
  let failed = 0;
  const skipped = [];
  for (const { name, fn } of tests) {
    if (filter && !name.includes(filter)) continue;
    before();
    const started = Date.now();
    try {
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms`)), timeoutMs);
      });
      await Promise.race([fn(ctx), timeout]).finally(() => clearTimeout(timer));
      passed++;
      console.log(`  ok    ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      if (e instanceof Skipped) {
        skipped.push({ name, reason: e.message });
        console.log(`  skip  ${name} (${e.message})`);
      } else {
        failed++;
        console.log(
          `  FAIL  ${name}\n        ${String(e.stack ?? e)
            .split("\n")
            .join("\n        ")}`,
        );
        await onFail(`failed-${name.replace(/[^a-z0-9]+/gi, "-")}`).catch(() => {});
      }
    }
    await after();
  }
  if (passed + failed + skipped.length === 0) {
    failed++;
    console.log(`  FAIL  no test found${filter ? ` for "${filter}"` : ""}`);
  }
  return { passed, failed, skipped };
}

export class AssertionError extends Error {}

export function expect(actual) {
  const show = (v) => JSON.stringify(v);
  return {
    toBe(expected) {
      if (!Object.is(actual, expected)) throw new AssertionError(`expected ${show(expected)}, got ${show(actual)}`);
    },
    toEqual(expected) {
      if (show(actual) !== show(expected)) throw new AssertionError(`expected ${show(expected)}, got ${show(actual)}`);
    },
    toContain(part) {
      if (!String(actual).includes(part)) throw new AssertionError(`expected ${show(actual)} to contain ${show(part)}`);
    },
    toMatch(re) {
      if (!re.test(String(actual))) throw new AssertionError(`expected ${show(actual)} to match ${re}`);
    },
  };
}

/**
 * Polls `fn` (sync or async) until it gives a truthy value and returns it. The limit is as long as
 * Playwright's own waits: on a loaded machine a state file or a listing can take seconds, and the
 * runner's per-test limit still ends a test that hangs.
 */
export async function waitFor(fn, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Resolves after `page` has drawn two more frames: what a key press or an event it has handled
 * changed is on show by then, so a test can tell that something did not happen.
 */
export function frames(page) {
  return page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
  );
}

const LISTENING = /^corvane: listening on (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9A-Za-z_-]+))$/;

/** The HOME and XDG variables of a back end whose folders lie below `home`. */
export function homeEnv(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_STATE_HOME: join(home, ".local/state"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    TMPDIR: join(home, "tmp"),
  };
}

/**
 * Starts the back end in the loopback face with its own HOME and XDG folders below `root`,
 * and resolves once it printed its address.
 */
export function startServer(bin, root, extraEnv = {}, args = []) {
  const home = mkdtempSync(join(root, "home-"));
  for (const sub of [".local/share", ".local/state", ".config", ".cache", "tmp"]) {
    mkdirSync(join(home, sub), { recursive: true });
  }
  const env = { ...process.env, ...homeEnv(home), CORVANE_SHELL: "loopback", ...extraEnv };
  const proc = spawn(bin, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));

  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      proc.kill("SIGKILL");
      reject(new Error(`back end printed no address within 20 s\n${stderr}`));
    }, 20_000);
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`back end exited with ${code} before listening\n${stderr}`));
    });
    const lines = createInterface({ input: proc.stdout });
    lines.on("line", (line) => {
      const m = LISTENING.exec(line);
      if (!m) return;
      clearTimeout(timer);
      const port = Number(m[2]);
      resolve({
        url: m[1],
        port,
        token: m[3],
        origin: `http://127.0.0.1:${port}`,
        home,
        proc,
        exited,
        stderr: () => stderr,
        async stop() {
          if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
          await exited;
        },
      });
    });
  });
}

export function tempRoot() {
  return mkdtempSync(join(tmpdir(), "corvane-e2e-"));
}
