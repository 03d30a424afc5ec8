// Loopback face timings: start-up to the first answered command, and the round trip of one
// trivial command (p50/p99 over 10,000 calls, one in flight at a time).
//   node --experimental-websocket bench/shell/roundtrip.mjs [--bin PATH] [--cmd NAME] [--calls N] [--starts N]
// Defaults: CORVANE_BIN or build/ci/backend/src/corvane, "update_version", 10000 calls, 5 starts.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const opt = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const bin = opt("bin", process.env.CORVANE_BIN ?? join(root, "build/ci/backend/src/corvane"));
const cmd = opt("cmd", "update_version");
const calls = Number(opt("calls", 10000));
const starts = Number(opt("starts", 5));

if (typeof WebSocket === "undefined") {
  console.error("run with node --experimental-websocket");
  process.exit(2);
}

function start() {
  const home = mkdtempSync(join(tmpdir(), "corvane-bench-"));
  const t0 = performance.now();
  const proc = spawn(bin, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_STATE_HOME: join(home, "state"), CORVANE_SHELL: "loopback" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolveStart, reject) => {
    proc.on("exit", (code) => reject(new Error(`back end exited with ${code}`)));
    createInterface({ input: proc.stdout }).on("line", (line) => {
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+)$/.exec(line);
      if (m) resolveStart({ proc, home, t0, listening: performance.now() - t0, port: m[1], token: m[2] });
    });
  });
}

function connect({ port, token }) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc?window=main&token=${token}`);
  const waiting = new Map();
  let next = 1;
  ws.onmessage = (m) => {
    const frame = JSON.parse(m.data);
    waiting.get(frame.id)?.(frame);
    waiting.delete(frame.id);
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

async function stop({ proc, home }) {
  proc.removeAllListeners("exit");
  const gone = new Promise((res) => proc.on("exit", res));
  proc.kill("SIGTERM");
  await gone;
  rmSync(home, { recursive: true, force: true });
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const ms = (v) => `${v.toFixed(3)} ms`;

const startups = [];
for (let i = 0; i < starts; i++) {
  const s = await start();
  const { ws, call } = await connect(s);
  const first = await call(cmd);
  startups.push({ listening: s.listening, answered: performance.now() - s.t0, ok: first.ok });
  ws.close();
  await stop(s);
}
startups.sort((a, b) => a.answered - b.answered);
const mid = startups[Math.floor(startups.length / 2)];
console.log(`start-up (median of ${starts}): listening after ${ms(mid.listening)}, first "${cmd}" answered after ${ms(mid.answered)}${mid.ok ? "" : " (answered with an error)"}`);

const s = await start();
const { ws, call } = await connect(s);
for (let i = 0; i < 200; i++) await call(cmd); // warm-up
const samples = new Float64Array(calls);
const began = performance.now();
for (let i = 0; i < calls; i++) {
  const t = performance.now();
  await call(cmd);
  samples[i] = performance.now() - t;
}
const total = performance.now() - began;
ws.close();
await stop(s);
const sorted = Array.from(samples).sort((a, b) => a - b);
console.log(`round trip of "${cmd}" over ${calls} calls: p50 ${ms(pct(sorted, 50))}, p99 ${ms(pct(sorted, 99))}, max ${ms(sorted[sorted.length - 1])}, ${Math.round(calls / (total / 1000))} calls/s`);
