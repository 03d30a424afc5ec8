// A small W3C WebDriver client over plain HTTP, for WebKitWebDriver driving a WebKitGTK window.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

/** A free loopback port. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${path}: HTTP ${res.status}: ${text.slice(0, 300)}`);
  }
  if (!res.ok || json.value?.error) {
    const v = json.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${v.error ?? res.status}: ${v.message ?? text.slice(0, 300)}`);
  }
  return json.value;
}

/** Starts WebKitWebDriver on a free port with `env`; resolves once it answers. */
export async function startDriver(env = process.env) {
  const port = await freePort();
  const proc = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  const base = `http://127.0.0.1:${port}`;
  for (;;) {
    if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`WebKitWebDriver exited\n${stderr}`);
    try {
      await call(base, "GET", "/status");
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  return {
    base,
    proc,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
      await exited;
    },
  };
}

/** Opens a session whose browser is `binary` run with `args`; `browserName` is the name it reports. */
export async function newSession(driver, { binary, args = [], browserName }) {
  const value = await call(driver.base, "POST", "/session", {
    capabilities: {
      alwaysMatch: {
        browserName,
        "webkitgtk:browserOptions": { binary, args },
        timeouts: { pageLoad: 30_000, script: 30_000 },
      },
    },
  });
  return new Session(driver.base, value.sessionId);
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Runs `fn` (a function, or a function's source) in the page with `args`; returns its result. */
  exec(fn, ...args) {
    return this.cmd("POST", "/execute/sync", { script: `return (${fn}).apply(null, arguments)`, args });
  }

  /** Waits until `fn` in the page returns something truthy, checking once per frame-ish. */
  async waitFor(fn, what, ms = 20_000, ...args) {
    const end = Date.now() + ms;
    for (;;) {
      const value = await this.exec(fn, ...args);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 30));
    }
  }

  /**
   * Clicks the middle of the first element matching `css` (and whose text is `text`, when given)
   * with the pointer, as a user would, once there is one; `button` 2 is a right click.
   */
  async click(css, { text, button = 0, count = 1 } = {}) {
    const at = await this.waitFor(
      (c, t) => {
        const el = [...document.querySelectorAll(c)].find((e) => t === null || e.textContent.trim() === t);
        if (!el) return null;
        el.scrollIntoView({ block: "nearest", inline: "nearest" });
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
      },
      `${css}${text === undefined ? "" : ` with the text ${text}`}`,
      20_000,
      css,
      text ?? null,
    );
    const presses = [];
    for (let i = 0; i < count; i++) presses.push({ type: "pointerDown", button }, { type: "pointerUp", button });
    await this.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", duration: 0, x: at.x, y: at.y, origin: "viewport" }, ...presses],
        },
      ],
    });
  }

  /** Types `text` into the focused element (WebDriver key codes allowed, e.g. "\uE007" Enter). */
  keys(text) {
    const actions = [];
    for (const ch of text) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
    return this.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
  }

  /** Presses `key` with `modifiers` held (WebDriver key codes). */
  chord(modifiers, key) {
    const actions = [
      ...modifiers.map((m) => ({ type: "keyDown", value: m })),
      { type: "keyDown", value: key },
      { type: "keyUp", value: key },
      ...[...modifiers].reverse().map((m) => ({ type: "keyUp", value: m })),
    ];
    return this.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
  }

  /** Resolves after the page has drawn two more frames. */
  frames() {
    return this.cmd("POST", "/execute/async", {
      script: "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
      args: [],
    });
  }

  windowRect() {
    return this.cmd("GET", "/window/rect");
  }

  setWindowRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }

  maximize() {
    return this.cmd("POST", "/window/maximize", {});
  }

  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }

  async end() {
    await call(this.base, "DELETE", `/session/${this.id}`).catch(() => {});
  }
}

export const Key = {
  Enter: "\uE007",
  Escape: "\uE00C",
  Control: "\uE009",
  Shift: "\uE008",
  F2: "\uE032",
  F5: "\uE035",
};
