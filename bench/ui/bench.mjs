// Times the main window on a folder of 20000 entries in headless Chromium against the real back
// end: from navigation to the first drawn rows (split into the page's start, the listing's round
// trip and the drawing after its answer), and a full scroll from top to bottom in viewport steps,
// each step waiting for a frame until its rows are drawn, with the long tasks it caused; then,
// from the parent folder, a double-click on the folder to its first drawn rows, with the long
// tasks of that opening.
// Times are taken inside the page: reporting a 4 MB frame through the debugging protocol, or
// polling for a selector from outside, would add hundreds of milliseconds of the tool's own.
//   CORVANE_BIN=build/ci/corvane node bench/ui/bench.mjs [runs]
import { mkdirSync, writeFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "../../frontend/node_modules/playwright-core/index.mjs";
import { startServer, tempRoot } from "../../frontend/e2e/harness.mjs";

const bin = process.env.CORVANE_BIN;
if (!bin) {
  console.error("bench/ui: set CORVANE_BIN to the back end's binary");
  process.exit(1);
}
const runs = Number(process.argv[2] ?? 5);
const ENTRIES = 20000;

const root = tempRoot();
const server = await startServer(bin, root);
const big = join(server.home, "big");
mkdirSync(big);
for (let i = 0; i < ENTRIES; i++) writeFileSync(join(big, `file-${String(i).padStart(5, "0")}.txt`), "");
const dataDir = join(server.home, ".local/share/com.corvane.app");
mkdirSync(dataDir, { recursive: true });
writeFileSync(join(dataDir, "state.json"), JSON.stringify({ workspace: { layout: "one", panes: [{ path: big }] } }));

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const firstRows = [];
const starts = [];
const trips = [];
const draws = [];
const scrolls = [];
const opens = [];
try {
  for (let run = 0; run < runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(() => {
      const marks = (window.__benchMarks = {});
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (frame) {
        if (marks.sent === undefined && String(frame).includes('"list_dir_cmd"')) marks.sent = performance.now();
        return send.call(this, frame);
      };
      const listen = WebSocket.prototype.addEventListener;
      WebSocket.prototype.addEventListener = function (type, fn, options) {
        if (type !== "message") return listen.call(this, type, fn, options);
        return listen.call(this, type, (e) => {
          if (marks.answered === undefined && typeof e.data === "string" && e.data.includes('"entries"')) marks.answered = performance.now();
          fn(e);
        }, options);
      };
      new MutationObserver((_, observer) => {
        if (document.querySelector(".pane .row")) {
          marks.drawn = performance.now();
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true });
    });
    await page.goto(server.url);
    await page.waitForSelector(".pane .row");
    const m = await page.evaluate(() => window.__benchMarks);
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
    }, `file-${String(ENTRIES - 1).padStart(5, "0")}.txt`);
    scrolls.push(scroll);

    // Up to the parent, then a double-click on the folder, as a user opens it.
    await page.click(".pane .tbtn[aria-label='Up']");
    await page.waitForSelector(".pane .row .name-text:text-is('big')");
    // The page's own work is also read as thread time from a trace, which a loaded machine
    // stretches far less than the clock.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Tracing.start", { categories: "disabled-by-default-devtools.timeline", transferMode: "ReturnAsStream" });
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
      const start = performance.now();
      row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 }));
      const ms = (await drawn) - start;
      await frame();
      await frame();
      tasks.push(...observer.takeRecords().map((e) => e.duration));
      observer.disconnect();
      return { ms, longest: Math.max(0, ...tasks), over50: tasks.filter((d) => d > 50).length };
    }, `file-${String(0).padStart(5, "0")}.txt`);
    const traced = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    const { stream } = await traced;
    let text = "";
    for (;;) {
      const chunk = await cdp.send("IO.read", { handle: stream });
      text += chunk.data;
      if (chunk.eof) break;
    }
    await cdp.send("IO.close", { handle: stream });
    if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, text);
    const events = JSON.parse(text).traceEvents ?? [];
    const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
    const tasks = events.filter((e) => e.name === "RunTask" && e.ph === "X" && main && e.pid === main.pid && e.tid === main.tid);
    open.cpu = tasks.reduce((sum, e) => sum + (e.tdur ?? 0), 0) / 1000;
    open.longestCpu = Math.max(0, ...tasks.map((e) => (e.tdur ?? 0) / 1000));
    // The page's script (outermost calls only) and its layouts, apart from the browser's own work.
    const onMain = (name) => events.filter((e) => e.name === name && e.ph === "X" && e.pid === main?.pid && e.tid === main?.tid);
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

console.log(`entries ${ENTRIES}, runs ${runs}`);
console.log(`first rows   median ${median(firstRows).toFixed(0)} ms   all ${firstRows.map((x) => x.toFixed(0)).join(" ")}`);
console.log(`  page start to listing call  median ${median(starts).toFixed(0)} ms`);
console.log(`  listing round trip          median ${median(trips).toFixed(0)} ms`);
console.log(`  drawing after the answer    median ${median(draws).toFixed(0)} ms`);
const scrollMs = scrolls.map((s) => s.ms);
console.log(`full scroll  median ${median(scrollMs).toFixed(0)} ms   all ${scrollMs.map((x) => x.toFixed(0)).join(" ")}`);
console.log(`  frames                      median ${median(scrolls.map((s) => s.frames))}`);
console.log(`  longest task                median ${median(scrolls.map((s) => s.longest)).toFixed(0)} ms`);
console.log(`  tasks over 50 ms            all ${scrolls.map((s) => s.over50).join(" ")}`);
const openMs = opens.map((o) => o.ms);
console.log(`double-click to first rows  median ${median(openMs).toFixed(0)} ms   all ${openMs.map((x) => x.toFixed(0)).join(" ")}`);
console.log(`  longest task                median ${median(opens.map((o) => o.longest)).toFixed(0)} ms   all ${opens.map((o) => o.longest.toFixed(0)).join(" ")}`);
console.log(`  tasks over 50 ms            all ${opens.map((o) => o.over50).join(" ")}`);
console.log(`  page thread time            median ${median(opens.map((o) => o.cpu)).toFixed(1)} ms   all ${opens.map((o) => o.cpu.toFixed(1)).join(" ")}`);
console.log(`  script, thread time         median ${median(opens.map((o) => o.script)).toFixed(1)} ms   all ${opens.map((o) => o.script.toFixed(1)).join(" ")}`);
console.log(`  layout, thread time         median ${median(opens.map((o) => o.layout)).toFixed(1)} ms   all ${opens.map((o) => o.layout.toFixed(1)).join(" ")}`);
console.log(`  longest task, thread time   median ${median(opens.map((o) => o.longestCpu)).toFixed(1)} ms   all ${opens.map((o) => o.longestCpu.toFixed(1)).join(" ")}`);
