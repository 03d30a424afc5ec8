// Exec to the "listening" line of the loopback face, beside two floors in the same run, rounds
// interleaved: /bin/true (exec to exit) and a C++ program linked against libstdc++ only that
// binds, listens and prints its line (bench/shell/startup_peer.cpp, compiled here).
//   node bench/shell/startup.mjs [--bin PATH] [--rounds N]
// Defaults: CORVANE_BIN or build/ci/backend/src/corvane, 21 rounds. Pin it:
//   taskset -c 2,3 node bench/shell/startup.mjs
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
const opt = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const bin = opt("bin", process.env.CORVANE_BIN ?? join(root, "build/ci/backend/src/corvane"));
const rounds = Number(opt("rounds", 21));

const work = mkdtempSync(join(tmpdir(), "corvane-startup-"));
const peer = join(work, "startup_peer");
execFileSync("c++", ["-std=c++20", "-O2", "-o", peer, join(here, "startup_peer.cpp")]);

// Milliseconds from spawn to the first line containing "listening on", or to exit when
// `untilExit`; the process is then stopped.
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
      if (untilExit && code === 0) ms = performance.now() - t0;
      if (ms === null) reject(new Error(`${file} exited with ${code} before listening`));
      else done(ms);
    });
    proc.stdout.on("data", (chunk) => {
      text += chunk;
      if (!untilExit && ms === null && text.includes("listening on")) {
        ms = performance.now() - t0;
        proc.kill("SIGTERM");
      }
    });
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const runs = { true: [], peer: [], corvane: [] };
try {
  for (let r = 0; r < rounds; r++) {
    runs.true.push(await time("/bin/true", true));
    runs.peer.push(await time(peer, false));
    runs.corvane.push(await time(bin, false));
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
const m = Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, median(v)]));
console.log(`exec to "listening", median of ${rounds} rounds, interleaved:`);
console.log(`  /bin/true (exec to exit)     ${m.true.toFixed(1)} ms`);
console.log(`  libstdc++-only peer          ${m.peer.toFixed(1)} ms`);
console.log(`  corvane loopback face        ${m.corvane.toFixed(1)} ms`);
console.log(`  corvane / peer = ${(m.corvane / m.peer).toFixed(2)}, corvane - peer = ${(m.corvane - m.peer).toFixed(1)} ms (target < 25 ms)`);
