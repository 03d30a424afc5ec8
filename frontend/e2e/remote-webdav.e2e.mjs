// The remote commands against a real WebDAV server (rclone) on loopback, through the page's
// bridge, over HTTP and over HTTPS: add and test a saved connection, list, upload, download,
// rename, and move a file home (which removes it on the server). For HTTPS the back end verifies
// the server against the system store; the test's CA reaches it through the standard
// SSL_CERT_FILE of the back end's environment, as it would reach any OpenSSL program.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { expect, skip, test } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const fixture = join(here, "../../backend/testing/rclone_webdav.py");

/** Starts rclone serving `root`; resolves to its description and a stop function. */
function startWebdav(root, tls) {
  const args = [fixture, root, ...(tls ? ["--tls"] : [])];
  const proc = spawn("/usr/bin/python3", args, { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  return new Promise((resolve, reject) => {
    proc.on("exit", (code) => reject(new Error(`rclone fixture exited with ${code}`)));
    createInterface({ input: proc.stdout }).once("line", (line) =>
      resolve({
        ...JSON.parse(line),
        async stop() {
          proc.kill("SIGTERM");
          await exited;
        },
      }),
    );
  });
}

function call(page, cmd, args) {
  return page.evaluate(
    ([cmd, args]) =>
      window.__corvaneHost.invoke(cmd, args).then(
        (ok) => ({ ok }),
        (error) => ({ error }),
      ),
    [cmd, args],
  );
}

for (const tls of [false, true]) {
  const transport = tls ? "https" : "http";
  test(`remote-webdav (${transport}): list, upload, download, rename and remove on rclone`, async (ctx) => {
    if (!existsSync("/usr/bin/rclone") || process.getuid() !== 0 || !process.env.CORVANE_TEST_KEYRING) {
      skip("needs root, rclone and the private keyring of scripts/test");
    }
    const data = ctx.tempDir(`webdav-${transport}`);
    mkdirSync(join(data, "docs"));
    writeFileSync(join(data, "docs/a#1.txt"), "remote text\n");
    const dav = await startWebdav(data, tls);
    try {
      const server = await ctx.startServer(tls ? { SSL_CERT_FILE: dav.ca } : {});
      const page = await ctx.newPage();
      await page.goto(server.url);
      await page.waitForFunction(() => window.__corvaneHost !== undefined);

      const conn = { name: "dav", kind: "webdav", host: dav.host, port: dav.port, username: dav.user };
      const added = await call(page, "remote_conn_add_cmd", { conn });
      const id = added.ok[0].id;
      expect(await call(page, "remote_password_set_cmd", { connId: id, password: dav.password })).toEqual({ ok: null });
      // WebDAV has no host key: the answer is the record's (empty) one.
      const tested = await call(page, "remote_conn_test_cmd", { name: "dav", password: dav.password });
      expect(tested.error).toBe(undefined);

      const listed = await call(page, "remote_list_cmd", {
        uri: "webdav://dav/docs/",
        showHidden: false,
        sortBy: "name",
        sortDir: "asc",
      });
      expect(listed.ok.entries.map((e) => [e.name, e.isDir, e.size])).toEqual([["a#1.txt", false, 12]]);

      const local = ctx.tempDir(`webdav-local-${transport}`);
      writeFileSync(join(local, "up 50%.txt"), "from here\n");
      const up = await call(page, "remote_transfer_cmd", {
        src: join(local, "up 50%.txt"),
        destDir: "webdav://dav/docs",
        action: "copy",
      });
      expect(up).toEqual({ ok: "/docs/up 50%.txt" });
      expect(readFileSync(join(data, "docs/up 50%.txt"), "utf8")).toBe("from here\n");

      const downTo = join(local, "down");
      mkdirSync(downTo);
      const down = await call(page, "remote_transfer_cmd", {
        src: "webdav://dav/docs/a#1.txt",
        destDir: downTo,
        action: "copy",
      });
      expect(down).toEqual({ ok: join(downTo, "a#1.txt") });
      expect(readFileSync(join(downTo, "a#1.txt"), "utf8")).toBe("remote text\n");

      const renamed = await call(page, "remote_rename_cmd", {
        parentUri: "webdav://dav/docs",
        oldName: "up 50%.txt",
        newName: "kept?.txt",
      });
      expect(renamed).toEqual({ ok: "webdav://dav/docs/kept?.txt" });
      expect(existsSync(join(data, "docs/kept?.txt"))).toBe(true);

      // Moving a file home downloads it, then removes it on the server.
      const moveTo = join(local, "moved");
      mkdirSync(moveTo);
      const moved = await call(page, "remote_transfer_cmd", {
        src: "webdav://dav/docs/kept?.txt",
        destDir: moveTo,
        action: "move",
      });
      expect(moved).toEqual({ ok: join(moveTo, "kept?.txt") });
      expect(readFileSync(join(moveTo, "kept?.txt"), "utf8")).toBe("from here\n");
      expect(existsSync(join(data, "docs/kept?.txt"))).toBe(false);
    } finally {
      await dav.stop();
    }
  });
}
