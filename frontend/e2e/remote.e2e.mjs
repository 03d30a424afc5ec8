// Saved connections and their passwords through the page's bridge: the password reaches the
// session's real keyring, and the connections outlive a restart of the back end.
import { expect, homeEnv, skip, test } from "./harness.mjs";
import { keyringLookup } from "./remoteFixtures.mjs";

async function openMain(server, ctx) {
  const page = await ctx.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__corvaneHost !== undefined);
  return page;
}

/** Runs one command through the page's bridge: {ok} or {error}. */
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

test("remote: a saved password is in the keyring and the connections survive a restart", async (ctx) => {
  if (!process.env.CORVANE_TEST_KEYRING) {
    skip("no private keyring session; run through scripts/test");
  }
  const first = await ctx.startServer();
  let page = await openMain(first, ctx);
  const conn = { name: "nas", kind: "sftp", host: "127.0.0.1", port: 2222, username: "me" };
  const added = await call(page, "remote_conn_add_cmd", { conn });
  expect(added.ok.length).toBe(1);
  const id = added.ok[0].id;
  const password = "pass wörd 密码 " + Date.now();
  expect(await call(page, "remote_password_set_cmd", { connId: id, password })).toEqual({ ok: null });
  expect(keyringLookup(id)).toBe(password);

  // The same folders, a new process: the registry is read back from the state file.
  await first.stop();
  const second = await ctx.startServer(homeEnv(first.home));
  page = await openMain(second, ctx);
  const listed = await call(page, "remote_conn_list_cmd", {});
  expect(listed).toEqual({ ok: added.ok });

  // Removing the connection deletes its password too.
  expect(await call(page, "remote_conn_remove_cmd", { id })).toEqual({ ok: [] });
  expect(keyringLookup(id)).toBe(null);
});
