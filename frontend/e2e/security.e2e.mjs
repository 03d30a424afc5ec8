import { expect, test } from "./harness.mjs";
import { rawRequest, wsHandshake } from "./http.mjs";

test("loopback: pages need the token, and a good query token becomes a strict cookie", async ({ server }) => {
  const { port, token } = server;
  const host = `127.0.0.1:${port}`;
  expect((await rawRequest(port, "/")).status).toBe(403);
  expect((await rawRequest(port, "/index.html?token=" + "0".repeat(token.length))).status).toBe(403);
  expect((await rawRequest(port, "/", { Cookie: "corvane-token=wrong" })).status).toBe(403);

  const first = await rawRequest(port, `/tray-menu.html?token=${token}&lang=en`);
  expect(first.status).toBe(302);
  expect(first.headers.location).toBe("/tray-menu.html?lang=en");
  const cookie = first.headers["set-cookie"][0];
  expect(cookie).toBe(`corvane-token=${token}; HttpOnly; SameSite=Strict; Path=/`);

  const page = await rawRequest(port, "/", { Cookie: `corvane-token=${token}`, Host: host });
  expect(page.status).toBe(200);
  expect(page.headers["content-type"]).toBe("text/html; charset=utf-8");
  expect(page.headers["content-security-policy"]).toContain("script-src 'self'");
  expect((await rawRequest(port, "/", { Cookie: `corvane-token=${token}`, Host: `localhost:${port}` })).status).toBe(
    200,
  );
});

test("loopback: foreign Host and Origin are refused even with the token", async ({ server }) => {
  const { port, token } = server;
  const cookie = `corvane-token=${token}`;
  for (const hostName of [`evil.example:${port}`, "127.0.0.1", `127.0.0.1:${port + 1}`, `localhost.evil:${port}`]) {
    expect((await rawRequest(port, "/", { Cookie: cookie, Host: hostName })).status).toBe(403);
  }
  for (const origin of ["http://evil.example", "null", `https://127.0.0.1:${port}`, `http://127.0.0.1:${port + 1}`]) {
    expect((await rawRequest(port, "/", { Cookie: cookie, Origin: origin })).status).toBe(403);
  }
});

test("loopback: the bridge's WebSocket needs the token, our Host and our Origin", async ({ server }) => {
  const { port, token, origin } = server;
  const cookie = `corvane-token=${token}`;
  expect((await wsHandshake(port, "/ipc?window=main")).status).toBe(403);
  expect((await wsHandshake(port, "/ipc?window=main", { Origin: origin })).status).toBe(403);
  expect((await wsHandshake(port, "/ipc?window=main", { Cookie: cookie, Origin: "http://evil.example" })).status).toBe(
    403,
  );
  expect((await wsHandshake(port, "/ipc?window=main", { Cookie: cookie, Host: `evil.example:${port}` })).status).toBe(
    403,
  );
  expect((await wsHandshake(port, "/ipc?window=MAIN", { Cookie: cookie })).status).toBe(403);
  expect((await wsHandshake(port, "/ipc", { Cookie: cookie })).status).toBe(403);
  expect((await wsHandshake(port, "/ipc?window=main", { Cookie: cookie, Origin: origin })).status).toBe(101);
  expect((await wsHandshake(port, `/ipc?window=main&token=${token}`)).status).toBe(101);
});

test("loopback: a page of another origin cannot reach the bridge", async ({ server, newPage }) => {
  const page = await newPage();
  await page.goto("about:blank");
  const outcome = await page.evaluate(
    (port) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc?window=main`);
        ws.onopen = () => resolve("open");
        ws.onerror = () => resolve("refused");
      }),
    server.port,
  );
  expect(outcome).toBe("refused");
});
