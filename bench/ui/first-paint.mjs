// Times the start of the program's own window under an Xvfb display of its own: from the spawn
// to the window being mapped, and to the page's first paint (the first frame in which the
// window's pixels are no longer all one colour), with the memory of the program and its WebKit
// processes at that moment. Beside them two floors: a bare WebKitGTK window of the same size and
// title that loads one line of text (bare_window.c, compiled here), painted as the program paints,
// and the same window painted as WebKit does by default. Several starts of each, interleaved, the
// order turned round every run; medians, and each one's ratio to both floors.
//   node bench/ui/first-paint.mjs [runs] [binary...]   (binaries default to $CORVANE_BIN)
// Pin it for comparisons: taskset -c 2,3 node bench/ui/first-paint.mjs 9 old/corvane new/corvane
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const runs = Number(process.argv[2] ?? 5);
const bins = process.argv.length > 3 ? process.argv.slice(3) : [process.env.CORVANE_BIN];
if (!bins[0]) {
  console.error("bench/ui: name the binaries or set CORVANE_BIN");
  process.exit(1);
}

const root = mkdtempSync(join(tmpdir(), "corvane-paint-"));
const bare = join(root, "bare-window");
const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"]).toString().trim().split(/\s+/);
execFileSync("cc", ["-O2", "-o", bare, join(dirname(fileURLToPath(import.meta.url)), "bare_window.c"), ...flags]);
const all = [
  { label: "bare WebKitGTK window", cmd: bare, args: [] },
  { label: "bare WebKitGTK window, WebKit's defaults", cmd: bare, args: ["--webkit-defaults"] },
  ...bins.map((bin) => ({ label: bin, cmd: bin, args: [] })),
];
const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
  stdio: ["ignore", "ignore", "ignore", "pipe"],
});
const display = await new Promise((resolve) => {
  let text = "";
  xvfb.stdio[3].on("data", (d) => {
    text += d;
    if (text.includes("\n")) resolve(`:${text.trim()}`);
  });
});
const xenv = { ...process.env, DISPLAY: display };
delete xenv.WAYLAND_DISPLAY;
const x = (cmd, args) =>
  execFileSync(cmd, args, { env: xenv, maxBuffer: 64 << 20, stdio: ["ignore", "pipe", "ignore"] });

/** The id of a mapped top-level window titled "Corvane", or null. Every such window is looked
 * at: one of an earlier start may linger unmapped under the same name. */
function mappedWindow() {
  try {
    const tree = x("xwininfo", ["-root", "-children"]).toString();
    for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+) "Corvane"/gm)) {
      if (x("xwininfo", ["-id", id]).toString().includes("IsViewable")) return id;
    }
  } catch {
    // the display is busy, or the window went away meanwhile
  }
  return null;
}

/** True once the window's pixels hold more than one colour. */
function painted(id) {
  let rgb;
  try {
    rgb = x("import", ["-silent", "-window", id, "-depth", "8", "rgb:-"]);
  } catch {
    return false;
  }
  for (let i = 3; i < rgb.length; i += 3) {
    if (rgb[i] !== rgb[0] || rgb[i + 1] !== rgb[1] || rgb[i + 2] !== rgb[2]) return true;
  }
  return false;
}

/** Resident memory of `pid` and all its descendants, in MB. */
function treeRss(pid) {
  const children = new Map();
  for (const p of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const ppid = Number(readFileSync(`/proc/${p}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(p)]);
    } catch {
      // gone
    }
  }
  let kb = 0;
  for (const todo = [pid]; todo.length > 0; ) {
    const p = todo.pop();
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      // gone
    }
    todo.push(...(children.get(p) ?? []));
  }
  return kb / 1024;
}

async function start({ label: bin, cmd, args }) {
  const home = mkdtempSync(join(root, "home-"));
  for (const sub of [".local/share", ".local/state", ".config", ".cache", "tmp"]) mkdirSync(join(home, sub), { recursive: true });
  const env = { ...xenv, HOME: home, XDG_DATA_HOME: join(home, ".local/share"), XDG_STATE_HOME: join(home, ".local/state"),
    XDG_CONFIG_HOME: join(home, ".config"), XDG_CACHE_HOME: join(home, ".cache"), TMPDIR: join(home, "tmp") };
  const t0 = performance.now();
  const proc = spawn(cmd, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => proc.on("exit", r));
  let mapped;
  let id;
  const deadline = t0 + 60_000;
  while (!(id = mappedWindow())) {
    if (performance.now() > deadline || proc.exitCode !== null) throw new Error(`${bin}: no window (exit ${proc.exitCode ?? proc.signalCode}): ${stderr}`);
  }
  mapped = performance.now() - t0;
  while (!painted(id)) {
    if (performance.now() > deadline) throw new Error(`${bin}: no paint`);
  }
  const paint = performance.now() - t0;
  const rss = treeRss(proc.pid);
  proc.kill("SIGTERM");
  await exited;
  rmSync(home, { recursive: true, force: true });
  return { mapped, paint, rss };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const seen = all.map(() => []);
try {
  for (const bin of all) await start(bin); // warms the disk cache for every start measured
  for (let run = 0; run < runs; run++) {
    const order = [...all.keys()];
    if (run % 2 === 1) order.reverse();
    for (const i of order) seen[i].push(await start(all[i]));
  }
} finally {
  xvfb.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}
const floors = [0, 1].map((i) => median(seen[i].map((r) => r.paint)));
for (const [i, { label }] of all.entries()) {
  const s = seen[i];
  const paint = median(s.map((r) => r.paint));
  const ratio = i < 2 ? "" : ` (${(paint / floors[0]).toFixed(2)} × the bare window, ${(paint / floors[1]).toFixed(2)} × with WebKit's defaults)`;
  console.log(`${label}: window mapped ${(median(s.map((r) => r.mapped)) / 1000).toFixed(2)} s, ` +
    `first paint ${(paint / 1000).toFixed(3)} s${ratio}, memory at first paint ${median(s.map((r) => r.rss)).toFixed(0)} MB ` +
    `(median of ${s.length} starts)`);
}
