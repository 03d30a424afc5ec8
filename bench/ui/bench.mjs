// Times the main window on a folder of 20000 entries in headless Chromium against the real back
// end: from opening the page to the first drawn rows (split into the page's start, the listing's
// round trip and the drawing after its answer), and a full scroll from top to bottom in viewport
// steps, each step waiting for a frame until its rows are drawn.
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
try {
  for (let run = 0; run < runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const t0 = Date.now();
    let sent = 0;
    let answered = 0;
    page.on("websocket", (ws) => {
      ws.on("framesent", (f) => {
        if (!sent && String(f.payload).includes('"list_dir_cmd"')) sent = Date.now();
      });
      ws.on("framereceived", (f) => {
        if (sent && !answered && String(f.payload).includes('"entries"')) answered = Date.now();
      });
    });
    await page.goto(server.url);
    await page.waitForSelector(".pane .row");
    const drawn = Date.now();
    firstRows.push(drawn - t0);
    starts.push(sent - t0);
    trips.push(answered - sent);
    draws.push(drawn - answered);
    const ms = await page.evaluate(async (last) => {
      const area = document.querySelector(".listwrap");
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const start = performance.now();
      while (area.scrollTop + area.clientHeight < area.scrollHeight) {
        area.scrollTop += area.clientHeight;
        area.dispatchEvent(new Event("scroll"));
        await frame();
      }
      while (![...document.querySelectorAll(".row .name-text")].some((n) => n.textContent === last)) await frame();
      return performance.now() - start;
    }, `file-${String(ENTRIES - 1).padStart(5, "0")}.txt`);
    scrolls.push(ms);
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
  rmSync(root, { recursive: true, force: true });
}

console.log(`entries ${ENTRIES}, runs ${runs}`);
console.log(`first rows   median ${median(firstRows)} ms   all ${firstRows.join(" ")}`);
console.log(`  page start to listing call  median ${median(starts)} ms`);
console.log(`  listing round trip          median ${median(trips)} ms`);
console.log(`  drawing after the answer    median ${median(draws)} ms`);
console.log(`full scroll  median ${median(scrolls).toFixed(0)} ms   all ${scrolls.map((x) => x.toFixed(0)).join(" ")}`);
