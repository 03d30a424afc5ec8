// Loopback face under a client that sends many calls and reads nothing: the back end's peak
// resident memory, and the slowest answer another client gets meanwhile ("update_version", one
// call in flight at a time).
//   node --experimental-websocket bench/shell/flood.mjs [--bin PATH[,PATH]] [--flood list|state]
//        [--frames N] [--entries N] [--seconds S] [--runs N]
// "list" sends N listings of a folder of --entries files (default 200 of 20000), "state" sends N
// "state_get_cmd" (default 200000). Each run lasts --seconds (default 15) from the first frame.
// Given two back ends (--bin BEFORE,AFTER) the runs alternate; medians are printed.
// Pin it: taskset -c 2-5 node --experimental-websocket bench/shell/flood.mjs ...
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect as tcpConnect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
const opt = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const bins = opt("bin", process.env.CORVANE_BIN ?? join(root, "build/ci/backend/src/corvane")).split(",");
const kind = opt("flood", "list");
const frames = Number(opt("frames", kind === "list" ? 200 : 200000));
const entries = Number(opt("entries", 20000));
const seconds = Number(opt("seconds", 15));
const runs = Number(opt("runs", 3));

if (typeof WebSocket === "undefined") {
  console.error("run with node --experimental-websocket");
  process.exit(2);
}

const scratch = mkdtempSync(join(tmpdir(), "corvane-flood-"));
const folder = join(scratch, "big");
if (kind === "list") {
  mkdirSync(folder);
  for (let i = 0; i < entries; i++) writeFileSync(join(folder, `file-${String(i).padStart(6, "0")}.txt`), "");
}

function start(bin) {
  const home = mkdtempSync(join(scratch, "home-"));
  const proc = spawn(bin, [], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_STATE_HOME: join(home, "state"), CORVANE_SHELL: "loopback" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  return new Promise((resolveStart, reject) => {
    proc.on("exit", (code) => reject(new Error(`back end exited with ${code}`)));
    createInterface({ input: proc.stdout }).on("line", (line) => {
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+)$/.exec(line);
      if (m) resolveStart({ proc, home, port: Number(m[1]), token: m[2] });
    });
  });
}

async function stop({ proc, home }) {
  proc.removeAllListeners("exit");
  const gone = new Promise((res) => proc.on("exit", res));
  proc.kill("SIGKILL");
  await gone;
  rmSync(home, { recursive: true, force: true });
}

// A client's text frame, masked with a zero key.
function frame(text) {
  const body = Buffer.from(text);
  const n = body.length;
  const head = n < 126 ? Buffer.from([0x81, 0x80 | n]) : Buffer.from([0x81, 0x80 | 126, n >> 8, n & 0xff]);
  return Buffer.concat([head, Buffer.alloc(4), body]);
}

// A raw WebSocket that sends and never reads once the handshake is through.
function flooder({ port, token }) {
  const socket = tcpConnect(port, "127.0.0.1");
  socket.on("error", () => {});
  socket.write(
    `GET /ipc?window=main&token=${token} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
      `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
  );
  return new Promise((res) => {
    let head = "";
    const onData = (d) => {
      head += d.toString("latin1");
      if (!head.includes("\r\n\r\n")) return;
      socket.off("data", onData);
      socket.pause();
      res(socket);
    };
    socket.on("data", onData);
  });
}

function client({ port, token }) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc?window=main&token=${token}`);
  const waiting = new Map();
  let next = 1;
  ws.onmessage = (m) => {
    const f = JSON.parse(m.data);
    waiting.get(f.id)?.(f);
    waiting.delete(f.id);
  };
  const call = (name) =>
    new Promise((res) => {
      const id = next++;
      waiting.set(id, res);
      ws.send(JSON.stringify({ id, cmd: name, args: {} }));
    });
  return new Promise((res, rej) => {
    ws.onopen = () => res({ ws, call });
    ws.onerror = () => rej(new Error("WebSocket refused"));
  });
}

const peakRss = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

async function run(bin) {
  const s = await start(bin);
  const other = await client(s);
  await other.call("update_version");
  const flood = await flooder(s);
  const text =
    kind === "list"
      ? (i) => JSON.stringify({ id: i, cmd: "list_dir_cmd", args: { path: folder, showHidden: false, sortBy: "name", sortDir: "asc" } })
      : (i) => JSON.stringify({ id: i, cmd: "state_get_cmd", args: {} });
  for (let i = 1; i <= frames; i++) flood.write(frame(text(i)));
  const t0 = performance.now();
  const end = t0 + seconds * 1000;
  let slowest = 0;
  let answers = 0;
  while (performance.now() < end) {
    const t = performance.now();
    const pending = other.call("update_version");
    const timeout = new Promise((res) => setTimeout(res, end - t, null));
    const got = await Promise.race([pending, timeout]);
    slowest = Math.max(slowest, performance.now() - t);
    if (got === null) break;
    answers++;
  }
  const rss = peakRss(s.proc.pid);
  other.ws.close();
  flood.destroy();
  await stop(s);
  return { rss, slowest, answers };
}

const results = bins.map(() => []);
for (let r = 0; r < runs; r++) {
  for (const [k, bin] of bins.entries()) results[k].push(await run(bin));
}
rmSync(scratch, { recursive: true, force: true });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const what = kind === "list" ? `${frames} listings of ${entries} entries` : `${frames} "state_get_cmd"`;
console.log(`flood of ${what} read by nobody, ${seconds} s per run, medians of ${runs} runs`);
for (const [k, bin] of bins.entries()) {
  const rs = results[k];
  console.log(
    `${bin}: peak RSS ${median(rs.map((x) => x.rss)).toFixed(0)} MiB, other client's slowest answer ` +
      `${median(rs.map((x) => x.slowest)).toFixed(1)} ms (${median(rs.map((x) => x.answers))} answers)`,
  );
}
