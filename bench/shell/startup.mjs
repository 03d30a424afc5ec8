// Exec to the "listening" line of the loopback face, beside two floors in the same run, rounds
// interleaved: /bin/true (exec to exit) and a C++ program linked against libstdc++ only that
// binds, listens and prints its line (bench/shell/startup_peer.cpp, compiled here).
//   node bench/shell/startup.mjs [--bin PATH] [--compare OTHER_BUILD] [--rounds N]
// Defaults: CORVANE_BIN or build/ci/backend/src/corvane, 21 rounds. Pin it:
//   taskset -c 2,3 node bench/shell/startup.mjs
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const here = dirname(fileURLToPath(import.meta.url));
const { values: args } = parseArgs({
  options: {
    bin: { type: "string" },
    compare: { type: "string" },
    rounds: { type: "string", default: "21" },
  },
});
const bin = resolve(args.bin ?? process.env.CORVANE_BIN ?? join(here, "../../build/ci/backend/src/corvane"));
const compare = args.compare && resolve(args.compare);
const rounds = Number(args.rounds);

const work = mkdtempSync(join(tmpdir(), "corvane-startup-"));
const peer = join(work, "startup_peer");
execFileSync("c++", ["-std=c++20", "-O2", "-o", peer, join(here, "startup_peer.cpp")]);

// CPU milliseconds the process's live threads have run so far (their schedstat), which a
// loaded machine disturbs far less than the wall clock.
function cpuMs(pid) {
  let ns = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
  }
  return ns / 1e6;
}

// { wall, cpu } milliseconds from spawn to the first line containing "listening on" (cpu: of
// the threads still alive then), or wall to exit when `untilExit`; the process is then stopped.
function time(file, untilExit) {
  const home = mkdtempSync(join(work, "home-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    CORVANE_SHELL: "loopback",
  };
  return new Promise((done, reject) => {
    const t0 = performance.now();
    const proc = spawn(file, [], { cwd: home, env, stdio: ["ignore", "pipe", "inherit"] });
    let ms = null;
    let text = "";
    proc.on("exit", (code) => {
      if (untilExit && code === 0) ms = { wall: performance.now() - t0, cpu: NaN };
      if (ms === null) reject(new Error(`${file} exited with ${code} before listening`));
      else done(ms);
    });
    proc.stdout.on("data", (chunk) => {
      text += chunk;
      if (!untilExit && ms === null && text.includes("listening on")) {
        const wall = performance.now() - t0;
        ms = { wall, cpu: cpuMs(proc.pid) };
        proc.kill("SIGTERM");
      }
    });
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const runs = { true: [], peer: [], corvane: [], ...(compare ? { compare: [] } : {}) };
try {
  for (let r = 0; r < rounds; r++) {
    runs.true.push(await time("/bin/true", true));
    runs.peer.push(await time(peer, false));
    runs.corvane.push(await time(bin, false));
    if (compare) runs.compare.push(await time(compare, false));
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
const m = Object.fromEntries(
  Object.entries(runs).map(([k, v]) => [k, { wall: median(v.map((x) => x.wall)), cpu: median(v.map((x) => x.cpu)) }]),
);
const row = (name, r) =>
  console.log(`  ${name.padEnd(28)} ${r.wall.toFixed(1).padStart(7)} ms${Number.isNaN(r.cpu) ? "" : `   cpu ${r.cpu.toFixed(1)} ms`}`);
console.log(`exec to "listening", median of ${rounds} rounds, interleaved (wall; cpu of live threads):`);
row("/bin/true (exec to exit)", m.true);
row("libstdc++-only peer", m.peer);
row("corvane loopback face", m.corvane);
if (compare) row("compare build (--compare)", m.compare);
console.log(
  `  corvane / peer = ${(m.corvane.wall / m.peer.wall).toFixed(2)} wall, ` +
    `corvane - peer = ${(m.corvane.wall - m.peer.wall).toFixed(1)} ms wall, ${(m.corvane.cpu - m.peer.cpu).toFixed(1)} ms cpu (target: corvane < 25 ms)`,
);
