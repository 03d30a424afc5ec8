// Loopback face timings: exec to the "listening" line and to the first answered command, and
// the round trip of one trivial command (one call in flight at a time) beside a Node WebSocket
// echo server (bench/shell/echo_server.mjs) driven by the same client, rounds interleaved.
//   node --experimental-websocket bench/shell/roundtrip.mjs [--bin PATH] [--cmd NAME]
//        [--calls N] [--rounds N] [--starts N]
// Defaults: CORVANE_BIN or build/ci/backend/src/corvane, "update_version", 10000 calls per
// round, 5 rounds, 21 starts. Given two back ends (--bin BEFORE,AFTER) it runs both, rounds
// interleaved with the echo server's, and prints each. Pin it: taskset -c 2-5 node ...
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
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
const cmd = opt("cmd", "update_version");
const calls = Number(opt("calls", 10000));
const rounds = Number(opt("rounds", 5));
const starts = Number(opt("starts", 21));

if (typeof WebSocket === "undefined") {
  console.error("run with node --experimental-websocket");
  process.exit(2);
}

function start(bin) {
  const home = mkdtempSync(join(tmpdir(), "corvane-bench-"));
  const t0 = performance.now();
  const proc = spawn(bin, [], {
    cwd: home,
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

function startEcho() {
  const proc = spawn(process.execPath, [join(here, "echo_server.mjs")], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolveStart, reject) => {
    proc.on("exit", (code) => reject(new Error(`echo server exited with ${code}`)));
    createInterface({ input: proc.stdout }).on("line", (line) => {
      const m = /listening on (\d+)$/.exec(line);
      if (m) resolveStart({ proc, port: m[1] });
    });
  });
}

function connect(url) {
  const ws = new WebSocket(url);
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
  if (home) rmSync(home, { recursive: true, force: true });
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const us = (v) => `${(v * 1000).toFixed(1)} µs`;

// One round: `calls` calls after a warm-up; p50, p99, p99.9 and max in ms.
async function round(url) {
  const { ws, call } = await connect(url);
  for (let i = 0; i < 500; i++) await call(cmd);
  const samples = new Float64Array(calls);
  for (let i = 0; i < calls; i++) {
    const t = performance.now();
    await call(cmd);
    samples[i] = performance.now() - t;
  }
  ws.close();
  const sorted = Array.from(samples).sort((a, b) => a - b);
  return { p50: pct(sorted, 50), p99: pct(sorted, 99), p999: pct(sorted, 99.9), max: sorted[sorted.length - 1] };
}

const startups = [];
for (let i = 0; i < starts; i++) {
  const s = await start(bins[0]);
  const { ws, call } = await connect(`ws://127.0.0.1:${s.port}/ipc?window=main&token=${s.token}`);
  const first = await call(cmd);
  startups.push({ listening: s.listening, answered: performance.now() - s.t0, ok: first.ok });
  ws.close();
  await stop(s);
}
console.log(
  `start-up (median of ${starts}): listening after ${median(startups.map((s) => s.listening)).toFixed(1)} ms, ` +
    `first "${cmd}" answered after ${median(startups.map((s) => s.answered)).toFixed(1)} ms` +
    (startups.every((s) => s.ok) ? "" : " (answered with an error)"),
);

const ours = [];
for (const bin of bins) ours.push(await start(bin));
const echo = await startEcho();
const results = { ours: ours.map(() => []), echo: [] };
for (let r = 0; r < rounds; r++) {
  for (const [k, s] of ours.entries()) {
    results.ours[k].push(await round(`ws://127.0.0.1:${s.port}/ipc?window=main&token=${s.token}`));
  }
  results.echo.push(await round(`ws://127.0.0.1:${echo.port}/`));
}
for (const s of ours) await stop(s);
await stop(echo);

const label = (k) => (bins.length > 1 ? `ours #${k + 1}` : "ours");
const row = (name, key) => {
  const b = median(results.echo.map((x) => x[key]));
  const cells = results.ours.map((o) => {
    const a = median(o.map((x) => x[key]));
    return `${us(a).padStart(12)}${(a / b).toFixed(2).padStart(8)}`;
  });
  return `${name.padEnd(6)}${cells.join("")}${us(b).padStart(14)}`;
};
console.log(`round trip of "${cmd}", ${calls} calls per round, medians of ${rounds} interleaved rounds`);
console.log(`${"".padEnd(6)}${bins.map((_, k) => `${label(k).padStart(12)}${"ratio".padStart(8)}`).join("")}${"node ws echo".padStart(14)}`);
for (const [name, key] of [["p50", "p50"], ["p99", "p99"], ["p99.9", "p999"], ["max", "max"]]) console.log(row(name, key));
