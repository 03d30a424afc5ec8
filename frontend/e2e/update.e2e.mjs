// The self-update end to end: a local HTTPS feed with a signed test installer, the test build of
// the program pointed at it, and the page driving check, download and install.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { expect, test } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const feedScript = join(here, "../../backend/testing/feed_server.py");

function openssl(...args) {
  execFileSync("openssl", args, { stdio: "ignore" });
}

/** A CA and a server certificate for 127.0.0.1 signed by it, in `dir`. */
function makeCertificates(dir) {
  const curve = "ec_paramgen_curve:prime256v1";
  writeFileSync(
    join(dir, "server.ext"),
    "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n",
  );
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", join(dir, "ca.key"),
    "-out", join(dir, "ca.pem"), "-days", "2", "-subj", "/CN=Corvane e2e CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", join(dir, "server.key"),
    "-out", join(dir, "server.csr"), "-subj", "/CN=127.0.0.1");
  openssl("x509", "-req", "-in", join(dir, "server.csr"), "-CA", join(dir, "ca.pem"), "-CAkey", join(dir, "ca.key"),
    "-set_serial", String(Date.now()), "-days", "2", "-extfile", join(dir, "server.ext"), "-out", join(dir, "server.pem"));
}

/** Starts feed_server.py on a free port; resolves to { port, stop }. */
function startFeed(dir, routes) {
  const routesFile = join(dir, "routes.json");
  writeFileSync(routesFile, JSON.stringify(routes));
  const proc = spawn("/usr/bin/python3", [feedScript, join(dir, "server.pem"), join(dir, "server.key"), routesFile, join(dir, "requests.log")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    proc.on("exit", (code) => reject(new Error(`feed server exited with ${code}`)));
    createInterface({ input: proc.stdout }).once("line", (line) =>
      resolve({ port: Number(line), stop: () => proc.kill("SIGTERM") }),
    );
  });
}

async function until(check, what, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("update: the page sees available, downloading and ready, and install hands over and exits 0", async (ctx) => {
  const dir = ctx.tempDir("update");
  makeCertificates(dir);

  // The package: a script that records its arguments where the test can see them.
  const marker = join(dir, "installer-ran");
  const pkg = join(dir, "package");
  writeFileSync(pkg, `#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}'\nexit 0\n`);
  execFileSync("minisign", ["-G", "-W", "-f", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", join(dir, "key.sec"), "-m", pkg, "-x", join(dir, "package.minisig"), "-t", "version:0.2.0"], {
    stdio: "ignore",
  });
  const b64 = (file) => readFileSync(file).toString("base64");

  const routes = {};
  const feed = await startFeed(dir, routes);
  try {
    const base = `https://127.0.0.1:${feed.port}`;
    Object.assign(routes, {
      "/updates/corvane/latest.json": {
        body: JSON.stringify({
          version: "0.2.0",
          notes: "Fixes",
          platforms: { "linux-x86_64-installer": { url: `${base}/package`, signature: b64(join(dir, "package.minisig")) } },
        }),
      },
      "/package": { body_file: pkg },
    });
    writeFileSync(join(dir, "routes.json"), JSON.stringify(routes));
    const settings = join(dir, "update-settings.json");
    writeFileSync(
      settings,
      JSON.stringify({
        endpoints: [`${base}/updates/corvane/latest.json`],
        pubkey: b64(join(dir, "key.pub")),
        currentVersion: "0.1.0",
        caFile: join(dir, "ca.pem"),
      }),
    );
    const server = await ctx.startServer({}, { args: ["--update-settings", settings] });

    const page = await ctx.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__corvaneHost !== undefined);
    await page.evaluate(async () => {
      window.__phases = [];
      await window.__corvaneHost.listen("update-state", (e) => window.__phases.push(e.payload.phase));
    });

    const checked = await page.evaluate(() => window.__corvaneHost.invoke("update_check_now", {}));
    expect(checked.status).toBe("available");
    expect(checked.version).toBe("0.2.0");
    await until(() => page.evaluate(() => window.__phases.includes("available")), "the available event");

    await page.evaluate(() => window.__corvaneHost.invoke("update_download_start", {}));
    const ready = await until(async () => {
      const s = await page.evaluate(() => window.__corvaneHost.invoke("update_state", {}));
      return s.phase === "ready" ? s : null;
    }, "the ready state");
    expect(ready.percent).toBe(100);
    expect(ready.version).toBe("0.2.0");
    const phases = await page.evaluate(() => window.__phases);
    expect(phases.indexOf("downloading") > phases.indexOf("available")).toBe(true);
    expect(phases.includes("ready")).toBe(true);

    // Install answers or the connection drops as the program leaves: either is fine here.
    await page.evaluate(() => window.__corvaneHost.invoke("update_install", {}).catch(() => null));
    const exit = await server.exited;
    expect(exit.code).toBe(0);
    await until(() => existsSync(marker) && readFileSync(marker, "utf8").length > 0, "the installer's record");
    expect(readFileSync(marker, "utf8").split("\n")[0]).toBe("--update");
  } finally {
    feed.stop();
  }
});
