// The remote connections dialog and remote panes against the real back end: connections made,
// edited and deleted entirely through the page, their passwords in the session's keyring, and,
// with a real OpenSSH server on loopback, a connection tested, browsed, copied both ways and
// renamed in the panes. Screenshots of the dialog and a remote pane in both themes.
import { chownSync, existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, skip, test, waitFor } from "./harness.mjs";
import { keyringLookup, sshdFixture, startSshd } from "./remoteFixtures.mjs";
import { panesStarted } from "./window.mjs";
import { stateDirOf, writeState } from "./seedState.mjs";

const stateDir = (server) => stateDirOf(server.home);
const stateFile = (server) => JSON.parse(readFileSync(join(stateDir(server), "state.json"), "utf8"));

function seed(server, panes, theme = "dark") {
  writeState(server.home, { layout: panes.length === 1 ? "one" : "two", panes, prefs: { theme } });
}

/** Every line the back end logged so far, to check that no password is among them. */
function logText(server) {
  const dir = join(server.home, ".local/state/com.corvane.app/logs");
  if (!existsSync(dir)) return "";
  return readdirSync(dir)
    .map((f) => readFileSync(join(dir, f), "utf8"))
    .join("");
}

async function openWindow(ctx, server) {
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push(m.text()));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.waitForFunction(panesStarted);
  await page.waitForSelector(".sidebar .side-item, .sidebar .side-empty");
  return { page, errors, consoleLines };
}

const dlg = "dialog[open].dlg-remote";
const note = (page) => page.textContent(`${dlg} .dlg-note`);
const button = (page, label) => page.locator(`${dlg} button:text-is("${label}")`).last();
const remoteNames = (page) =>
  page.$$eval(".side-sec:has(h2:has-text('Remote')) .side-item-name", (els) => els.map((e) => e.textContent));
const pane = (i) => `section.pane >> nth=${i}`;
const rowNames = (page, i) =>
  page.evaluate(
    (n) =>
      [...document.querySelectorAll("section.pane")[n].querySelectorAll(".row .name-text")].map((e) => e.textContent),
    i,
  );

async function fillForm(page, fields) {
  for (const [name, value] of Object.entries(fields)) await page.fill(`${dlg} [name="${name}"]`, String(value));
}

test("remotedlg: add, edit and delete a connection through the dialog; the sidebar and state follow", async (ctx) => {
  const server = await ctx.startServer();
  seed(server, [server.home]);
  const { page, errors, consoleLines } = await openWindow(ctx, server);
  await page.click("[aria-label='Manage connections']");
  await page.waitForSelector(dlg);
  expect(await page.textContent(`${dlg} .rm-empty`)).toBe("No connections yet — add an SFTP server");

  await button(page, "Add connection").click();
  await page.selectOption(`${dlg} select`, "webdav");
  expect(await page.inputValue(`${dlg} [name="port"]`)).toBe("443");
  await page.selectOption(`${dlg} select`, "sftp");
  const password = `pw ${Date.now()} 密码`;
  await fillForm(page, { name: "nas", host: " 127.0.0.1 ", port: "", username: "me", password });
  await button(page, "Save").click();
  await waitFor(async () => (await note(page)) === "Port must be 1-65535", "the port refusal");
  expect(await page.textContent(`${dlg} .dlg-title`)).toBe("Add connection");

  await fillForm(page, { port: "2222" });
  await button(page, "Save").click();
  await waitFor(async () => (await note(page)) === "Connection saved", "the save");
  expect(await page.textContent(`${dlg} .rm-row-meta`)).toBe("me@127.0.0.1:2222");
  const [conn] = stateFile(server).remoteConns;
  expect([conn.name, conn.host, conn.port, JSON.stringify(conn).includes(password)]).toEqual([
    "nas",
    "127.0.0.1",
    2222,
    false,
  ]);
  if (process.env.CORVANE_TEST_KEYRING) expect(keyringLookup(conn.id)).toBe(password);
  await page.keyboard.press("Escape");
  await waitFor(async () => (await page.$(dlg)) === null, "the dialog closed");
  expect(await remoteNames(page)).toEqual(["nas"]);

  // A second connection may not take the name in other letter case.
  await page.click("[aria-label='Manage connections']");
  await button(page, "Add connection").click();
  await fillForm(page, { name: "NAS", host: "h", username: "u" });
  await button(page, "Save").click();
  await waitFor(
    async () => (await note(page)) === "A connection with this name already exists",
    "the duplicate refusal",
  );
  await button(page, "Cancel").click();

  await button(page, "Edit connection").click();
  expect(await page.inputValue(`${dlg} input[readonly]`)).toBe("SFTP (SSH 文件传输)");
  await fillForm(page, { name: "nas2" });
  await page.check(`${dlg} [name="clearPassword"]`);
  await button(page, "Save").click();
  await waitFor(async () => (await note(page)) === "Connection saved", "the edit");
  await waitFor(async () => (await remoteNames(page)).join() === "nas2", "the renamed sidebar row");
  if (process.env.CORVANE_TEST_KEYRING) expect(keyringLookup(conn.id)).toBe(null);

  await button(page, "Delete").click();
  expect(await note(page)).toBe("Delete connection nas2? Its saved password will also be removed.");
  await button(page, "Delete").click();
  await waitFor(async () => (await page.$(`${dlg} .rm-empty`)) !== null, "the empty list");
  expect(stateFile(server).remoteConns).toEqual([]);
  expect(await remoteNames(page)).toEqual([]);
  expect([logText(server).includes(password), consoleLines.some((l) => l.includes(password))]).toEqual([false, false]);
  expect(errors).toEqual([]);
});

test("remotedlg: from an empty state to browsing, copying and renaming on a real SFTP server", async (ctx) => {
  if (!existsSync(sshdFixture) || process.getuid() !== 0 || !process.env.CORVANE_TEST_KEYRING) {
    skip("needs root, backend/testing/sshd_fixture.py and the private keyring of scripts/test");
  }
  const sshd = await startSshd();
  try {
    const data = sshd.dataDir;
    writeFileSync(join(data, "notes.txt"), "remote notes\n", { mode: 0o644 });
    chownSync(join(data, "notes.txt"), sshd.uid, sshd.gid);
    const server = await ctx.startServer();
    const local = ctx.tempDir("remotedlg-local");
    writeFileSync(join(local, "up.txt"), "from here\n");
    seed(server, [local, local], "system");
    const { page, errors, consoleLines } = await openWindow(ctx, server);
    await page.emulateMedia({ colorScheme: "dark" });

    await page.click("[aria-label='Manage connections']");
    await button(page, "Add connection").click();
    await fillForm(page, {
      name: "box",
      host: sshd.host,
      port: String(sshd.port),
      username: sshd.user,
      password: "wrong",
    });
    await button(page, "Test connection").click();
    await waitFor(async () => (await note(page))?.startsWith("Connection failed — "), "the failed login");
    expect(await note(page)).toBe("Connection failed — Authentication failed — check username/password or key");

    await fillForm(page, { password: sshd.password });
    await button(page, "Test connection").click();
    await waitFor(async () => (await note(page))?.startsWith("Connected"), "the good test");
    expect(await note(page)).toBe(`Connected · Server fingerprint: ${sshd.hostKeyFingerprint}`);
    await ctx.screenshot(page, "remote-dialog-form-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await ctx.screenshot(page, "remote-dialog-form-light");
    await button(page, "Save").click();
    await waitFor(async () => (await note(page)) === "Connection saved", "the save");
    const [conn] = stateFile(server).remoteConns;
    expect(keyringLookup(conn.id)).toBe(sshd.password);
    await ctx.screenshot(page, "remote-dialog-list-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await ctx.screenshot(page, "remote-dialog-list-dark");

    // The edited connection is tested as saved (a test uses only the password typed for it); a
    // save after it keeps the key the test pinned.
    await button(page, "Edit connection").click();
    await fillForm(page, { password: sshd.password });
    await button(page, "Test connection").click();
    await waitFor(async () => (await note(page))?.startsWith("Connected"), "the saved test");
    await button(page, "Save").click();
    await waitFor(async () => (await note(page)) === "Connection saved", "the second save");
    expect(stateFile(server).remoteConns[0].knownHostKey).toBe(sshd.hostKeyFingerprint);
    await page.keyboard.press("Escape");

    // The sidebar opens the server's root in the active pane; from there to the test folder.
    await page.click(`${pane(0)} >> .pane-foot`);
    await page.click(".side-sec:has(h2:has-text('Remote')) .side-item:has-text('box')");
    await waitFor(async () => (await rowNames(page, 0)).includes("tmp"), "the server's root");
    await page.click(`${pane(0)} >> .crumb-edit`);
    await page.fill(`${pane(0)} >> .path-input`, `sftp://box${data}`);
    await page.press(`${pane(0)} >> .path-input`, "Enter");
    await waitFor(async () => (await rowNames(page, 0)).join() === "notes.txt", "the remote folder");

    await page.dragAndDrop(`${pane(0)} >> .row:has-text('notes.txt')`, `${pane(1)} >> .listwrap`);
    // The file is there from its first byte; the download is done when the page notes it, and
    // both panes list their folders again after that.
    await waitFor(async () => (await page.textContent(".status-note")) === "Copied 1 item(s)", "the download");
    expect(readFileSync(join(local, "notes.txt"), "utf8")).toBe("remote notes\n");
    await waitFor(
      async () => (await rowNames(page, 0)).includes("notes.txt") && (await rowNames(page, 1)).includes("notes.txt"),
      "both panes listed again",
    );
    await page.dragAndDrop(`${pane(1)} >> .row:has-text('up.txt')`, `${pane(0)} >> .listwrap`);
    await waitFor(async () => (await rowNames(page, 0)).includes("up.txt"), "the upload in the remote pane");
    expect(readFileSync(join(data, "up.txt"), "utf8")).toBe("from here\n");

    await page.click(`${pane(0)} >> .row:has-text('notes.txt')`);
    await page.keyboard.press("F2");
    await page.fill(`${pane(0)} >> .rename-input`, "kept notes.txt");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await rowNames(page, 0)).includes("kept notes.txt"), "the remote rename");
    expect([existsSync(join(data, "kept notes.txt")), existsSync(join(data, "notes.txt"))]).toEqual([true, false]);
    await ctx.screenshot(page, "remote-pane-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await ctx.screenshot(page, "remote-pane-light");

    // Deleting the connection takes its password out of the keyring.
    await page.click("[aria-label='Manage connections']");
    await button(page, "Delete").click();
    await button(page, "Delete").click();
    await waitFor(async () => (await page.$(`${dlg} .rm-empty`)) !== null, "the empty list");
    expect(keyringLookup(conn.id)).toBe(null);
    expect([logText(server).includes(sshd.password), consoleLines.some((l) => l.includes(sshd.password))]).toEqual([
      false,
      false,
    ]);
    expect(errors).toEqual([]);
  } finally {
    await sshd.stop();
  }
});
