// The remote commands against a real OpenSSH server on loopback, through the page's bridge: add
// and test a connection, list a folder, open a file (with a recording program as the desktop's
// default for text), copy a file each way and rename one.
import { chmodSync, chownSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, skip, test, waitFor } from "./harness.mjs";
import { sshdFixture as fixture, startSshd } from "./remoteFixtures.mjs";

/**
 * Makes a recording program the default for plain text in the back end's own folders, the way
 * a desktop chooses one; answers the file the program appends each path it is given to.
 */
function recordOpens(home) {
  const log = join(home, "opened.log");
  const program = join(home, "record-open");
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`);
  chmodSync(program, 0o755);
  const apps = join(home, ".local/share/applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "corvane-record-open.desktop"),
    `[Desktop Entry]\nType=Application\nName=Record open\nExec=${program} %f\nMimeType=text/plain;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home, ".config/mimeapps.list"),
    "[Default Applications]\ntext/plain=corvane-record-open.desktop\n",
  );
  return log;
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

test("remote-sftp: add, test, list, open, copy both ways and rename on a real server", async (ctx) => {
  if (!existsSync(fixture) || process.getuid() !== 0 || !process.env.CORVANE_TEST_KEYRING) {
    skip("needs root, backend/testing/sshd_fixture.py and the private keyring of scripts/test");
  }
  const sshd = await startSshd();
  try {
    const data = sshd.dataDir;
    const serverFile = (name, text) => {
      writeFileSync(join(data, name), text, { mode: 0o644 });
      chownSync(join(data, name), sshd.uid, sshd.gid);
    };
    serverFile("notes.txt", "remote notes\n");
    mkdirSync(join(data, "sub"));
    chownSync(join(data, "sub"), sshd.uid, sshd.gid);

    const server = await ctx.startServer();
    const opened = recordOpens(server.home);
    const page = await ctx.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__corvaneHost !== undefined);

    const conn = { name: "box", kind: "sftp", host: sshd.host, port: sshd.port, username: sshd.user };
    const added = await call(page, "remote_conn_add_cmd", { conn });
    const id = added.ok[0].id;
    expect(await call(page, "remote_password_set_cmd", { connId: id, password: sshd.password })).toEqual({ ok: null });

    // The first test trusts the server's key; the saved record holds it from then on.
    expect(await call(page, "remote_conn_test_cmd", { name: "BOX", password: sshd.password })).toEqual({
      ok: sshd.hostKeyFingerprint,
    });
    const saved = await call(page, "remote_conn_list_cmd", {});
    expect(saved.ok[0].knownHostKey).toBe(sshd.hostKeyFingerprint);

    const folder = `sftp://box${data}`;
    const listed = await call(page, "remote_list_cmd", {
      uri: `${folder}/`,
      showHidden: false,
      sortBy: "name",
      sortDir: "desc",
    });
    expect(listed.ok.path).toBe(folder);
    expect(listed.ok.entries.map((e) => [e.name, e.isDir])).toEqual([
      ["sub", true],
      ["notes.txt", false],
    ]);
    expect(listed.ok.entries[1].size).toBe(13);

    expect(await call(page, "remote_open_cmd", { uri: `${folder}/notes.txt` })).toEqual({ ok: null });
    const cached = join(server.home, `tmp/corvane-${process.getuid()}/remote/box/notes.txt`);
    await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8").includes(cached), "the recorded open");
    expect(readFileSync(cached, "utf8")).toBe("remote notes\n");

    // Local to remote, then remote to local.
    const local = ctx.tempDir("sftp-local");
    writeFileSync(join(local, "up.txt"), "from here\n");
    const up = await call(page, "remote_transfer_cmd", {
      src: join(local, "up.txt"),
      destDir: `${folder}/sub`,
      action: "copy",
    });
    expect(up).toEqual({ ok: `${data}/sub/up.txt` });
    expect(readFileSync(join(data, "sub/up.txt"), "utf8")).toBe("from here\n");
    const downTo = join(local, "down");
    mkdirSync(downTo);
    const down = await call(page, "remote_transfer_cmd", {
      src: `${folder}/notes.txt`,
      destDir: downTo,
      action: "copy",
    });
    expect(down).toEqual({ ok: join(downTo, "notes.txt") });
    expect(readFileSync(join(downTo, "notes.txt"), "utf8")).toBe("remote notes\n");

    const renamed = await call(page, "remote_rename_cmd", {
      parentUri: folder,
      oldName: "notes.txt",
      newName: "kept notes.txt",
    });
    expect(renamed).toEqual({ ok: `${folder}/kept notes.txt` });
    expect(existsSync(join(data, "kept notes.txt"))).toBe(true);
    expect(existsSync(join(data, "notes.txt"))).toBe(false);

    const log = (await call(page, "state_log_cmd", {})).ok;
    expect(log.filter((e) => e.section === "remote").map((e) => e.action)).toEqual(["copy", "copy", "host-key", "add"]);
  } finally {
    await sshd.stop();
  }
});
