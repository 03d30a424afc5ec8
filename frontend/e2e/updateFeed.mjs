// A local HTTPS update feed offering version 0.2.0: a test CA, a signed installer script that
// records its arguments, and the settings file that points the test build of the program at it.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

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
  openssl(
    "req",
    "-x509",
    "-newkey",
    "ec",
    "-pkeyopt",
    curve,
    "-nodes",
    "-keyout",
    join(dir, "ca.key"),
    "-out",
    join(dir, "ca.pem"),
    "-days",
    "2",
    "-subj",
    "/CN=Corvane e2e CA",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign,cRLSign",
  );
  openssl(
    "req",
    "-newkey",
    "ec",
    "-pkeyopt",
    curve,
    "-nodes",
    "-keyout",
    join(dir, "server.key"),
    "-out",
    join(dir, "server.csr"),
    "-subj",
    "/CN=127.0.0.1",
  );
  openssl(
    "x509",
    "-req",
    "-in",
    join(dir, "server.csr"),
    "-CA",
    join(dir, "ca.pem"),
    "-CAkey",
    join(dir, "ca.key"),
    "-set_serial",
    String(Date.now()),
    "-days",
    "2",
    "-extfile",
    join(dir, "server.ext"),
    "-out",
    join(dir, "server.pem"),
  );
}

/** Starts feed_server.py on a free port; resolves to { port, stop }. */
function startFeed(dir, routes) {
  const routesFile = join(dir, "routes.json");
  writeFileSync(routesFile, JSON.stringify(routes));
  const proc = spawn(
    "/usr/bin/python3",
    [feedScript, join(dir, "server.pem"), join(dir, "server.key"), routesFile, join(dir, "requests.log")],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  return new Promise((resolve, reject) => {
    proc.on("exit", (code) => reject(new Error(`feed server exited with ${code}`)));
    createInterface({ input: proc.stdout }).once("line", (line) =>
      resolve({ port: Number(line), stop: () => proc.kill("SIGTERM") }),
    );
  });
}

/**
 * Starts the feed in a folder of the test's own; resolves to the settings file, the file the
 * installer writes when it runs, and a function that stops the feed.
 */
export async function startSignedFeed(ctx, { notes = "Fixes" } = {}) {
  const dir = ctx.tempDir("update");
  makeCertificates(dir);

  // The package: a script that records its arguments where the test can see them.
  const marker = join(dir, "installer-ran");
  const pkg = join(dir, "package");
  writeFileSync(pkg, `#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}'\nexit 0\n`);
  execFileSync("minisign", ["-G", "-W", "-f", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")], {
    stdio: "ignore",
  });
  execFileSync(
    "minisign",
    ["-S", "-s", join(dir, "key.sec"), "-m", pkg, "-x", join(dir, "package.minisig"), "-t", "version:0.2.0"],
    {
      stdio: "ignore",
    },
  );
  const b64 = (file) => readFileSync(file).toString("base64");

  const routes = {};
  const feed = await startFeed(dir, routes);
  const base = `https://127.0.0.1:${feed.port}`;
  Object.assign(routes, {
    "/updates/corvane/latest.json": {
      body: JSON.stringify({
        version: "0.2.0",
        notes,
        platforms: {
          "linux-x86_64-installer": { url: `${base}/package`, signature: b64(join(dir, "package.minisig")) },
        },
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
  return { settings, marker, stop: feed.stop };
}
