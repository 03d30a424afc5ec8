// Times the main window on a folder of 20000 entries in headless Chromium against the real back
// end: from navigation to the first drawn rows (split into the page's start, the listing's round
// trip and the drawing after its answer), and a full scroll from top to bottom in viewport steps,
// each step waiting for a frame until its rows are drawn, with the long tasks it caused; then,
// from the parent folder, a double-click on the folder to its first drawn rows, with the long
// tasks of that opening, split into the page's own steps, and beside it the same call
// from a Node WebSocket client (the back end and the loopback, without the browser).
// Times are taken inside the page: reporting a 4 MB frame through the debugging protocol, or
// polling for a selector from outside, would add hundreds of milliseconds of the tool's own
// (see cdp.mjs).
//   CORVANE_BIN=build/ci/corvane node --experimental-websocket bench/ui/bench.mjs [runs]
// BENCH_TRACE=FILE keeps the last opening's trace; BENCH_PROFILE=FILE its CPU profile;
// BENCH_PAGE=DIR serves the page from another build of it (an unminified one, for profiles).
import { mkdirSync, readdirSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { extname, join } from "node:path";
import { startServer, tempRoot } from "../../frontend/e2e/harness.mjs";
import { launch } from "./cdp.mjs";

const bin = process.env.CORVANE_BIN;
if (!bin) {
  console.error("bench/ui: set CORVANE_BIN to the back end's binary");
  process.exit(1);
}
if (typeof WebSocket === "undefined") {
  console.error("bench/ui: run with node --experimental-websocket");
  process.exit(2);
}
const runs = Number(process.argv[2] ?? 5);
const ENTRIES = 20000;
const BIG = 1 << 20;
const firstName = `file-${String(0).padStart(5, "0")}.txt`;
const lastName = `file-${String(ENTRIES - 1).padStart(5, "0")}.txt`;

const root = tempRoot();
const server = await startServer(bin, root);
const big = join(server.home, "big");
mkdirSync(big);
for (let i = 0; i < ENTRIES; i++) writeFileSync(join(big, `file-${String(i).padStart(5, "0")}.txt`), "");
const dataDir = join(server.home, ".local/share/com.corvane.app");
mkdirSync(dataDir, { recursive: true });
writeFileSync(join(dataDir, "state.json"), JSON.stringify({ workspace: { layout: "one", panes: [{ path: big }] } }));

/** The back end's answer to the page's own listing call, from a client that does nothing else. */
async function backEndTrip() {
  const ws = new WebSocket(`ws://127.0.0.1:${server.port}/ipc?window=main&token=${server.token}`);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = reject;
  });
  const answered = new Promise((resolve) => (ws.onmessage = (e) => resolve(e.data.length)));
  const start = performance.now();
  ws.send(JSON.stringify({ id: 1, cmd: "list_dir_cmd", args: { path: big, showHidden: false, sortBy: "name", sortDir: "asc" } }));
  const bytes = await answered;
  const ms = performance.now() - start;
  ws.close();
  if (bytes < BIG) throw new Error(`bench/ui: a listing of ${bytes} bytes`);
  return ms;
}

// Marks of every listing call the page makes, and of the parse of every large frame.
const marksScript = `(() => {
  const calls = (window.__benchCalls = []);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (frame) {
    if (String(frame).includes('"list_dir_cmd"')) calls.push({ sent: performance.now() });
    return send.call(this, frame);
  };
  const listen = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (type, fn, options) {
    if (type !== "message") return listen.call(this, type, fn, options);
    return listen.call(this, type, (e) => {
      const call = typeof e.data === "string" && e.data.length > ${BIG} ? calls[calls.length - 1] : undefined;
      if (call) call.answered = performance.now();
      fn(e);
      if (call) call.handled = performance.now();
    }, options);
  };
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text !== "string" || text.length <= ${BIG}) return parse.call(this, text, reviver);
    const start = performance.now();
    const value = parse.call(this, text, reviver);
    const call = calls[calls.length - 1];
    if (call) call.parse = performance.now() - start;
    return value;
  };
  window.__benchMarks = {};
  new MutationObserver((_, observer) => {
    if (document.querySelector(".pane .row")) {
      window.__benchMarks.drawn = performance.now();
      observer.disconnect();
    }
  }).observe(document, { subtree: true, childList: true });
})();`;

/** Serves the page's scripts and styles from the build in `dir`, each file in place of the
 * back end's own of the same name but for its hash (main-*.js for main-*.js). */
function servePageFrom(dir) {
  const types = { ".js": "text/javascript", ".css": "text/css" };
  const files = readdirSync(join(dir, "assets"));
  const stem = (name) => name.replace(/-[\w-]{8}(\.\w+)$/, "$1");
  browser.on("Fetch.requestPaused", ({ requestId, request }, sessionId) => {
    const name = new URL(request.url).pathname.replace("/assets/", "");
    const file = files.find((f) => stem(f) === stem(name));
    if (file && types[extname(file)]) {
      const body = readFileSync(join(dir, "assets", file)).toString("base64");
      const responseHeaders = [{ name: "content-type", value: types[extname(file)] }];
      void browser.send("Fetch.fulfillRequest", { requestId, responseCode: 200, responseHeaders, body }, sessionId);
    } else {
      void browser.send("Fetch.continueRequest", { requestId }, sessionId);
    }
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const browser = await launch();
if (process.env.BENCH_PAGE) servePageFrom(process.env.BENCH_PAGE);
const firstRows = [];
const starts = [];
const trips = [];
const draws = [];
const scrolls = [];
const opens = [];
const backEnd = [];
try {
  for (let run = 0; run < runs; run++) {
    backEnd.push(await backEndTrip());
    const page = await browser.newPage();
    if (process.env.BENCH_PAGE) {
      await page.send("Fetch.enable", { patterns: [{ urlPattern: `${server.origin}/assets/*` }] });
    }
    await page.send("Page.addScriptToEvaluateOnNewDocument", { source: marksScript });
    await page.navigate(server.url);
    const m = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      while (!document.querySelector(".pane .row")) await frame();
      return { drawn: window.__benchMarks.drawn, ...window.__benchCalls[0] };
    });
    firstRows.push(m.drawn);
    starts.push(m.sent);
    trips.push(m.answered - m.sent);
    draws.push(m.drawn - m.answered);
    const scroll = await page.evaluate(async (last) => {
      const area = document.querySelector(".listwrap");
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const tasks = [];
      const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => e.duration)));
      observer.observe({ type: "longtask" });
      const start = performance.now();
      let frames = 0;
      while (area.scrollTop + area.clientHeight < area.scrollHeight) {
        area.scrollTop += area.clientHeight;
        area.dispatchEvent(new Event("scroll"));
        await frame();
        frames++;
      }
      while (![...document.querySelectorAll(".row .name-text")].some((n) => n.textContent === last)) {
        await frame();
        frames++;
      }
      const ms = performance.now() - start;
      await frame();
      tasks.push(...observer.takeRecords().map((e) => e.duration));
      observer.disconnect();
      return { ms, frames, longest: Math.max(0, ...tasks), over50: tasks.filter((d) => d > 50).length };
    }, lastName);
    scrolls.push(scroll);

    // Up to the parent, then a double-click on the folder, as a user opens it.
    await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      document.querySelector(".pane .tbtn[aria-label='Up']").click();
      const names = () => [...document.querySelectorAll(".pane .row .name-text")].map((n) => n.textContent);
      while (!names().includes("big")) await frame();
    });
    // The page's own work is also read as thread time from a trace, which a loaded machine
    // stretches far less than the clock.
    await browser.send("Tracing.start", { categories: "disabled-by-default-devtools.timeline", transferMode: "ReturnAsStream" });
    const profiling = process.env.BENCH_PROFILE && run === runs - 1;
    if (profiling) {
      await page.send("Profiler.enable");
      await page.send("Profiler.setSamplingInterval", { interval: 100 });
      await page.send("Profiler.start");
    }
    const open = await page.evaluate(async (first) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const row = [...document.querySelectorAll(".pane .row")].find((r) => r.querySelector(".name-text")?.textContent === "big");
      const tasks = [];
      const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => e.duration)));
      observer.observe({ type: "longtask" });
      const drawn = new Promise((resolve) => {
        const seen = () => [...document.querySelectorAll(".pane .row .name-text")].some((n) => n.textContent === first);
        new MutationObserver((_, mo) => {
          if (!seen()) return;
          mo.disconnect();
          resolve(performance.now());
        }).observe(document, { subtree: true, childList: true });
      });
      const calls = window.__benchCalls.length;
      const start = performance.now();
      row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 }));
      const at = await drawn;
      // The first frame after the rows: its callbacks run before its paint, a task after them
      // runs once it is painted.
      const painted = await new Promise((resolve) =>
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now());
          channel.port2.postMessage(null);
        }),
      );
      await frame();
      tasks.push(...observer.takeRecords().map((e) => e.duration));
      observer.disconnect();
      const call = window.__benchCalls[calls];
      return {
        ms: at - start,
        request: call.sent - start,
        trip: call.answered - call.sent,
        parse: call.parse,
        handler: call.handled - call.answered,
        render: at - call.handled,
        paint: painted - at,
        longest: Math.max(0, ...tasks),
        over50: tasks.filter((d) => d > 50).length,
      };
    }, firstName);
    if (profiling) {
      const { profile } = await page.send("Profiler.stop");
      writeFileSync(process.env.BENCH_PROFILE, JSON.stringify(profile));
    }
    const traced = browser.once("Tracing.tracingComplete");
    await browser.send("Tracing.end");
    const text = await browser.readStream((await traced).stream);
    if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, text);
    const events = JSON.parse(text).traceEvents ?? [];
    // The renderer's main thread is the one that ran the double-click.
    const click = events.find((e) => e.name === "EventDispatch" && e.args?.data?.type === "dblclick");
    const onMain = (name) => events.filter((e) => e.name === name && e.ph === "X" && e.pid === click?.pid && e.tid === click?.tid);
    const tasks = onMain("RunTask");
    open.cpu = tasks.reduce((sum, e) => sum + (e.tdur ?? 0), 0) / 1000;
    open.longestCpu = Math.max(0, ...tasks.map((e) => (e.tdur ?? 0) / 1000));
    // The page's script (outermost calls only) and its layouts, apart from the browser's own work.
    const calls = onMain("FunctionCall");
    const outer = calls.filter((c) => !calls.some((o) => o !== c && o.ts <= c.ts && o.ts + o.dur >= c.ts + c.dur));
    open.script = outer.reduce((sum, e) => sum + (e.tdur ?? 0), 0) / 1000;
    open.layout = onMain("Layout").reduce((sum, e) => sum + (e.tdur ?? 0), 0) / 1000;
    opens.push(open);
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
  rmSync(root, { recursive: true, force: true });
}

const all = (xs, digits = 0) => xs.map((x) => x.toFixed(digits)).join(" ");
const line = (label, xs, digits = 0) =>
  console.log(`${label.padEnd(30)} median ${median(xs).toFixed(digits)} ms   all ${all(xs, digits)}`);
console.log(`entries ${ENTRIES}, runs ${runs}`);
line("first rows", firstRows);
line("  page start to listing call", starts);
line("  listing round trip", trips);
line("  drawing after the answer", draws);
line("full scroll", scrolls.map((s) => s.ms));
console.log(`  frames                       median ${median(scrolls.map((s) => s.frames))}`);
line("  longest task", scrolls.map((s) => s.longest));
console.log(`  tasks over 50 ms             all ${scrolls.map((s) => s.over50).join(" ")}`);
line("double-click to first rows", opens.map((o) => o.ms));
line("  click to listing call", opens.map((o) => o.request), 1);
line("  listing round trip (page)", opens.map((o) => o.trip), 1);
line("    same call, a Node client", backEnd, 1);
line("  answer's handler", opens.map((o) => o.handler), 1);
line("    of it JSON.parse", opens.map((o) => o.parse), 1);
line("  handler to rows drawn", opens.map((o) => o.render), 1);
line("  rows drawn to painted", opens.map((o) => o.paint), 1);
line("  longest task", opens.map((o) => o.longest));
console.log(`  tasks over 50 ms             all ${opens.map((o) => o.over50).join(" ")}`);
line("  page thread time", opens.map((o) => o.cpu), 1);
line("  script, thread time", opens.map((o) => o.script), 1);
line("  layout, thread time", opens.map((o) => o.layout), 1);
line("  longest task, thread time", opens.map((o) => o.longestCpu), 1);
