// Headless Chromium driven over its DevTools pipe with no domain enabled but those a caller asks
// for. Playwright enables the Network domain on every page, and Chromium then copies each
// WebSocket frame into a protocol event: for a 4 MB listing that costs the page a long task of
// its own, which no user pays.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CHROMIUM_ARGS } from "../../frontend/e2e/harness.mjs";

export async function launch({ width = 1280, height = 800 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "corvane-bench-chromium-"));
  const proc = spawn(
    "/usr/bin/chromium",
    [
      ...CHROMIUM_ARGS,
      "--remote-debugging-pipe",
      `--user-data-dir=${profile}`,
      `--window-size=${width},${height}`,
      "about:blank",
    ],
    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
  );
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  const out = proc.stdio[3];
  const input = proc.stdio[4];
  let nextId = 1;
  const pending = new Map();
  const listeners = new Set();
  let buffered = "";
  input.setEncoding("utf8");
  input.on("data", (chunk) => {
    buffered += chunk;
    for (let end = buffered.indexOf("\0"); end >= 0; end = buffered.indexOf("\0")) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (msg.id !== undefined) {
        const p = pending.get(msg.id);
        pending.delete(msg.id);
        if (msg.error) p?.reject(new Error(`${p.method}: ${msg.error.message}`));
        else p?.resolve(msg.result);
      } else {
        for (const fn of [...listeners]) fn(msg);
      }
    }
  });
  const failAll = () => {
    for (const p of pending.values()) p.reject(new Error("chromium exited"));
    pending.clear();
  };
  exited.then(failAll);

  /** Sends one command, to the browser or with `sessionId` to a page. */
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject, method });
      out.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
    });
  /** Resolves with the params of the first `method` event that `match` accepts. */
  const once = (method, match = () => true) =>
    new Promise((resolve) => {
      const fn = (msg) => {
        if (msg.method !== method || !match(msg)) return;
        listeners.delete(fn);
        resolve(msg.params);
      };
      listeners.add(fn);
    });

  /** Calls `fn` with the params and the session of every `method` event. */
  const on = (method, fn) => listeners.add((msg) => msg.method === method && fn(msg.params, msg.sessionId));

  return {
    send,
    once,
    on,
    /** A new page of the given size; `evaluate` runs an expression in it and awaits its value. */
    async newPage() {
      const { targetId } = await send("Target.createTarget", { url: "about:blank", newWindow: true, width, height });
      const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
      const page = (method, params) => send(method, params, sessionId);
      await page("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
      return {
        send: page,
        async evaluate(fn, ...args) {
          const expression = `(${fn})(...${JSON.stringify(args)})`;
          const r = await page("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
          if (r.exceptionDetails) throw new Error(`page: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
          return r.result.value;
        },
        async navigate(url) {
          const loaded = once("Page.loadEventFired", (m) => m.sessionId === sessionId);
          await page("Page.enable");
          await page("Page.navigate", { url });
          await loaded;
        },
        close: () => send("Target.closeTarget", { targetId }),
      };
    },
    /** Reads a stream the browser handed out (a trace, say) whole. */
    async readStream(handle) {
      let text = "";
      for (;;) {
        const chunk = await send("IO.read", { handle });
        text += chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString("utf8") : chunk.data;
        if (chunk.eof) break;
      }
      await send("IO.close", { handle });
      return text;
    },
    async close() {
      await send("Browser.close").catch(() => {});
      await exited;
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
