import { expect, test } from "./harness.mjs";

async function openMain(ctx) {
  const page = await ctx.newPage();
  await page.goto(ctx.server.url);
  await page.waitForFunction(() => window.__corvaneHost !== undefined);
  return page;
}

test("commands: the main window asks for the version and gets the back end's answer", async (ctx) => {
  const page = await ctx.newPage();
  const asked = new Promise((resolve) =>
    page.on("websocket", (ws) => {
      let id = null;
      ws.on("framesent", (f) => {
        const frame = JSON.parse(String(f.payload));
        if (frame.cmd === "update_version") id = frame.id;
      });
      ws.on("framereceived", (f) => {
        const frame = JSON.parse(String(f.payload));
        if (id !== null && frame.id === id) resolve(frame.result);
      });
    }),
  );
  await page.goto(ctx.server.url);
  expect(await asked).toBe("0.1.0");
});

test("commands: results, refusals and errors reach the page in their JSON forms", async (ctx) => {
  const page = await openMain(ctx);
  const answers = await page.evaluate(async () => {
    const { invoke } = window.__corvaneHost;
    const settle = (p) =>
      p.then(
        (ok) => ({ ok }),
        (error) => ({ error }),
      );
    return {
      state: await settle(invoke("update_state", {})),
      missing: await settle(invoke("list_dir_cmd", {})),
      mistyped: await settle(invoke("open_path_cmd", { path: "/", reveal: "true" })),
      notFound: await settle(
        invoke("list_dir_cmd", { path: "/no/such/folder", showHidden: false, sortBy: "name", sortDir: "asc" }),
      ),
    };
  });
  expect(answers.state).toEqual({
    ok: { phase: "idle", version: null, currentVersion: "0.1.0", percent: 0, error: null, notes: null },
  });
  expect(answers.missing).toEqual({
    error: "invalid args `path` for command `list_dir_cmd`: command list_dir_cmd missing required key path",
  });
  expect(answers.mistyped).toEqual({
    error: 'invalid args `reveal` for command `open_path_cmd`: invalid type: string "true", expected a boolean',
  });
  expect(answers.notFound.error.code).toBe("notFound");
});
