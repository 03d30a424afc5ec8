// Exec to the "listening" line of the loopback face, beside two floors in the same run, rounds
// interleaved: /bin/true (exec to exit) and a C++ program linked against libstdc++ only that
// binds, listens and prints its line (bench/shell/startup_peer.cpp, compiled here). Each start
// is timed by a small launcher (bench/shell/startup_launch.cpp, compiled here) from its fork, so
// Node's own spawn is not in the figures; cpu is the process's user and system time up to the
// line, and "libs" the shared objects it has mapped then.
//   node bench/shell/startup.mjs [--bin PATH] [--compare OTHER_BUILD] [--rounds N]
// Defaults: CORVANE_BIN or build/ci/backend/src/corvane, 21 rounds. Pin it:
//   taskset -c 2,3 node bench/shell/startup.mjs
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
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
const launch = join(work, "startup_launch");
execFileSync("c++", ["-std=c++20", "-O2", "-o", peer, join(here, "startup_peer.cpp")]);
execFileSync("c++", ["-std=c++20", "-O2", "-o", launch, join(here, "startup_launch.cpp")]);

// { wall, cpu, libs } of one start of `file` in a fresh home, as the launcher measured it.
function time(file) {
  const home = mkdtempSync(join(work, "home-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_STATE_HOME: join(home, "state"),
    CORVANE_SHELL: "loopback",
  };
  return new Promise((done, reject) => {
    execFile(launch, [file], { cwd: home, env }, (error, stdout, stderr) => {
      if (error) {
        reject(new Error(`${file}: ${stderr || error.message}`));
        return;
      }
      const [wall, cpu, libs] = stdout.trim().split(" ").map(Number);
      done({ wall, cpu, libs });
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
    runs.true.push(await time("/bin/true"));
    runs.peer.push(await time(peer));
    runs.corvane.push(await time(bin));
    if (compare) runs.compare.push(await time(compare));
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
const m = Object.fromEntries(
  Object.entries(runs).map(([k, v]) => [
    k,
    { wall: median(v.map((x) => x.wall)), cpu: median(v.map((x) => x.cpu)), libs: median(v.map((x) => x.libs)) },
  ]),
);
const row = (name, r, listens = true) =>
  console.log(
    `  ${name.padEnd(28)} ${r.wall.toFixed(1).padStart(7)} ms   cpu ${r.cpu.toFixed(1).padStart(6)} ms` +
      (listens ? `   libs ${r.libs}` : ""),
  );
console.log(`exec to "listening", median of ${rounds} rounds, interleaved (wall; cpu; shared objects mapped):`);
row("/bin/true (exec to exit)", m.true, false);
row("libstdc++-only peer", m.peer);
row("corvane loopback face", m.corvane);
if (compare) row("compare build (--compare)", m.compare);
console.log(
  `  corvane / peer = ${(m.corvane.wall / m.peer.wall).toFixed(2)} wall, ` +
    `corvane - peer = ${(m.corvane.wall - m.peer.wall).toFixed(1)} ms wall, ${(m.corvane.cpu - m.peer.cpu).toFixed(1)} ms cpu (target: corvane < 25 ms)`,
);
