// The remote commands against a real FTP server on loopback (the pyftpdlib fixture), through the
// page's bridge: a saved connection lists, renames, uploads, downloads and (by a move) removes.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { expect, skip, test } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const fixture = join(here, "../../backend/testing/ftp_server.py");
const user = "tester";
const password = "ftp pass wörd";

/** Starts the FTP fixture over `root`; resolves to its port and a stop function. */
function startFtp(root) {
  const proc = spawn("/usr/bin/python3", [fixture, "--root", root, "--user", user, "--password", password], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  return new Promise((resolve, reject) => {
    proc.on("exit", (code) => reject(new Error(`ftp fixture exited with ${code}`)));
    createInterface({ input: proc.stdout }).once("line", (line) =>
      resolve({
        port: JSON.parse(line).port,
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

/** A page on a fresh back end with the connection "files" to `ftp` saved, its password in the keyring. */
async function pageWithConnection(ctx, ftp) {
  const server = await ctx.startServer();
  const page = await ctx.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__corvaneHost !== undefined);
  const conn = { name: "files", kind: "ftp", host: "127.0.0.1", port: ftp.port, username: user, auth: "password" };
  const added = await call(page, "remote_conn_add_cmd", { conn });
  expect(await call(page, "remote_password_set_cmd", { connId: added.ok[0].id, password })).toEqual({ ok: null });
  return page;
}

test("remote-ftp: a saved connection lists, renames, uploads, downloads and removes on a real server", async (ctx) => {
  if (!process.env.CORVANE_TEST_KEYRING) {
    skip("no private keyring session; run through scripts/test");
  }
  const root = ctx.tempDir("ftp-root");
  mkdirSync(join(root, "pub/sub"), { recursive: true });
  writeFileSync(join(root, "pub/notes.txt"), "remote notes\n");
  const ftp = await startFtp(root);
  try {
    const page = await pageWithConnection(ctx, ftp);
    expect(await call(page, "remote_conn_test_cmd", { name: "files", password })).toEqual({ ok: "" });

    const folder = "ftp://files/pub";
    const listed = await call(page, "remote_list_cmd", {
      uri: folder,
      showHidden: false,
      sortBy: "name",
      sortDir: "asc",
    });
    expect(listed.ok.entries.map((e) => [e.name, e.isDir])).toEqual([
      ["notes.txt", false],
      ["sub", true],
    ]);
    expect(listed.ok.entries[0].size).toBe(13);

    const renamed = await call(page, "remote_rename_cmd", {
      parentUri: folder,
      oldName: "notes.txt",
      newName: "kept notes.txt",
    });
    expect(renamed).toEqual({ ok: `${folder}/kept notes.txt` });
    expect(existsSync(join(root, "pub/kept notes.txt"))).toBe(true);

    const local = ctx.tempDir("ftp-local");
    writeFileSync(join(local, "up.txt"), "from here\n");
    const up = await call(page, "remote_transfer_cmd", {
      src: join(local, "up.txt"),
      destDir: `${folder}/sub`,
      action: "copy",
    });
    expect(up).toEqual({ ok: "/pub/sub/up.txt" });
    expect(readFileSync(join(root, "pub/sub/up.txt"), "utf8")).toBe("from here\n");
    // Uploading onto the existing name is refused and leaves the file alone.
    writeFileSync(join(local, "up.txt"), "changed\n");
    const again = await call(page, "remote_transfer_cmd", {
      src: join(local, "up.txt"),
      destDir: `${folder}/sub`,
      action: "copy",
    });
    expect(again.error.code).toBe("destExists");
    expect(readFileSync(join(root, "pub/sub/up.txt"), "utf8")).toBe("from here\n");

    // A move down to the local folder downloads, then removes the remote file.
    const downTo = join(local, "down");
    mkdirSync(downTo);
    const down = await call(page, "remote_transfer_cmd", {
      src: `${folder}/kept notes.txt`,
      destDir: downTo,
      action: "move",
    });
    expect(down).toEqual({ ok: join(downTo, "kept notes.txt") });
    expect(readFileSync(join(downTo, "kept notes.txt"), "utf8")).toBe("remote notes\n");
    expect(existsSync(join(root, "pub/kept notes.txt"))).toBe(false);

    const after = await call(page, "remote_list_cmd", {
      uri: `${folder}/sub`,
      showHidden: false,
      sortBy: "name",
      sortDir: "asc",
    });
    expect(after.ok.entries.map((e) => e.name)).toEqual(["up.txt"]);
  } finally {
    await ftp.stop();
  }
});

test("remote-ftp: a remote file's menu offers only what works on a server", async (ctx) => {
  if (!process.env.CORVANE_TEST_KEYRING) {
    skip("no private keyring session; run through scripts/test");
  }
  const root = ctx.tempDir("ftp-menu-root");
  mkdirSync(join(root, "pub"));
  writeFileSync(join(root, "pub/notes.txt"), "remote notes\n");
  const ftp = await startFtp(root);
  try {
    const page = await pageWithConnection(ctx, ftp);
    // A launcher for every kind of entry and a group: both take local paths only.
    const launcher = { id: "c-ed", name: "Editor", program: "/bin/true", args: ["{path}"], scope: "both" };
    expect((await call(page, "quick_launch_add_cmd", { entry: launcher })).error).toBe(undefined);
    expect((await call(page, "side_group_add_cmd", { name: "Work" })).error).toBe(undefined);

    await page.reload();
    // Start-up opens the panes' folders last; a connection opened before that would be left for them.
    await page.waitForSelector(".pane .row");
    await page.click(".side-item:has-text('files')");
    await page.dblclick(".row:has-text('pub')");
    await page.click(".row:has-text('notes.txt')", { button: "right" });
    await page.waitForSelector(".ctxmenu");
    const items = () => page.$$eval(".ctxmenu .ctx-item", (els) => els.map((e) => e.textContent));
    expect(await items()).toEqual(["Open", "Copy", "Cut", "Copy Path", "Add to Favorites"]);
  } finally {
    await ftp.stop();
  }
});
