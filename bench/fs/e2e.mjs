// Listing and search end to end over the loopback face, beside the tools a user compares them
// with, interleaved round by round: list_dir_cmd against `find -maxdepth 1 -printf` (whole
// process) at 1k, 5k, 10k and 20k entries, search_cmd against `fdfind` at 20k, 100k and 200k.
// Prints the median of each and the ratio ours / peer, with the spread of our rounds so a
// bimodal run shows. Given two back ends (--bin BEFORE,AFTER) it runs both, interleaved, and
// prints each. Pin it: taskset -c 2-5 node --experimental-websocket bench/fs/e2e.mjs
//   [--bin PATH[,PATH2]] [--rounds N] [--lists 1000,5000,10000,20000] [--searches 20000,100000,200000]
//   [--dump FILE] (writes every answer's result, for comparing two builds byte for byte)
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const opt = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const bins = opt("bin", process.env.CORVANE_BIN ?? join(root, "build/ci/backend/src/corvane")).split(",");
const fsBench = opt("fs-bench", join(root, "build/ci/bench/fs/fs_bench"));
const rounds = Number(opt("rounds", 9));
const lists = opt("lists", "1000,5000,10000,20000").split(",").filter(Boolean).map(Number);
const searches = opt("searches", "20000,100000,200000").split(",").filter(Boolean).map(Number);
const dump = opt("dump", "");

if (typeof WebSocket === "undefined") {
  console.error("run with node --experimental-websocket");
  process.exit(2);
}

const work = mkdtempSync(join(tmpdir(), "corvane-fs-e2e-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));

function gen(kind, dir, n) {
  const r = spawnSync(fsBench, [kind, dir, String(n)], { stdio: "inherit" });
  if (r.status !== 0) throw new Error(`${fsBench} ${kind} failed`);
}

function start(bin, n) {
  const home = join(work, `home-${n}`);
  const proc = spawn(bin, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_STATE_HOME: join(home, "state"), CORVANE_SHELL: "loopback" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((res, rej) => {
    proc.on("exit", (code) => rej(new Error(`back end exited with ${code}`)));
    createInterface({ input: proc.stdout }).on("line", (line) => {
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+)$/.exec(line);
      if (m) res({ proc, port: m[1], token: m[2] });
    });
  });
}

function connect({ port, token }) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc?window=main&token=${token}`);
  let waiting = null;
  let next = 1;
  ws.onmessage = (m) => {
    const at = performance.now();
    waiting?.(at, m.data);
  };
  // One call in flight: the time is taken when the answer's frame has arrived, before parsing.
  const call = (cmd, args) =>
    new Promise((res) => {
      const id = next++;
      const t = performance.now();
      waiting = (at, data) => {
        waiting = null;
        const frame = JSON.parse(data);
        if (frame.id !== id || !frame.ok) throw new Error(`${cmd} failed: ${data.slice(0, 200)}`);
        res({ ms: at - t, text: data });
      };
      ws.send(JSON.stringify({ id, cmd, args }));
    });
  return new Promise((res, rej) => {
    ws.onopen = () => res({ ws, call });
    ws.onerror = () => rej(new Error("WebSocket refused"));
  });
}

function peer(argv) {
  const t = performance.now();
  const r = spawnSync(argv[0], argv.slice(1), { stdio: ["ignore", "pipe", "ignore"], maxBuffer: 1 << 28 });
  const ms = performance.now() - t;
  if (r.status !== 0) throw new Error(`${argv[0]} failed`);
  return ms;
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const f = (v) => v.toFixed(2);

console.log(`generating folders of ${lists.join(", ")} entries and trees of ${searches.join(", ")} under ${work}`);
for (const n of lists) gen("gen-flat", join(work, `flat-${n}`), n);
for (const n of searches) gen("gen-tree", join(work, `tree-${n}`), n);
spawnSync("find", [work], { stdio: "ignore" }); // warm the caches for every tool alike

const backs = [];
for (const [n, bin] of bins.entries()) {
  const s = await start(bin, n);
  backs.push({ s, ...(await connect(s)) });
}
const answers = {};
const jobs = [
  ...lists.map((n) => ({
    name: `list_dir_cmd ${n}`,
    ours: (call) => call("list_dir_cmd", { path: join(work, `flat-${n}`), showHidden: true, sortBy: "name", sortDir: "asc" }),
    peerName: "find -maxdepth 1 -printf",
    peer: () => peer(["find", join(work, `flat-${n}`), "-maxdepth", "1", "-printf", "%f %s %T@ %y\n"]),
  })),
  ...searches.map((n) => ({
    name: `search_cmd ${n}`,
    ours: (call) => call("search_cmd", { path: join(work, `tree-${n}`), query: "needle", showHidden: true }),
    peerName: "fdfind --hidden --no-ignore -i -F",
    peer: () => peer(["fdfind", "--hidden", "--no-ignore", "-i", "-F", "needle", join(work, `tree-${n}`)]),
  })),
];
const plain = (text) => text.replaceAll(work, "WORK").replace(/"readMs":\d+/g, '"readMs":0');
for (const job of jobs) {
  for (const b of backs) await job.ours(b.call); // warm-up
  job.peer();
  const ours = backs.map(() => []);
  const theirs = [];
  for (let i = 0; i < rounds; i++) {
    for (const [k, b] of backs.entries()) {
      const answer = await job.ours(b.call);
      ours[k].push(answer.ms);
      const text = plain(answer.text);
      if (k > 0 && text !== answers[job.name]) console.log(`${job.name}: the back ends' answers differ`);
      answers[job.name] = text;
    }
    theirs.push(job.peer());
  }
  const peerMs = median(theirs);
  const parts = ours.map((v, k) => {
    const sorted = [...v].sort((a, b) => a - b);
    const label = backs.length > 1 ? `#${k + 1} ` : "";
    return `${label}${f(median(v))} ms (min ${f(sorted[0])}, max ${f(sorted[sorted.length - 1])}) ratio ${(median(v) / peerMs).toFixed(2)}`;
  });
  console.log(`${job.name}: ${parts.join(" | ")} | ${job.peerName}: ${f(peerMs)} ms`);
}
for (const b of backs) {
  b.ws.close();
  b.s.proc.removeAllListeners("exit");
  b.s.proc.kill("SIGTERM");
}
if (dump) writeFileSync(dump, JSON.stringify(answers, null, 1));
