// The peer of the round-trip benchmark: a Node WebSocket server (the `ws` package) that
// answers every call frame at once with a fixed answer of the same shape as ours.
//   node bench/shell/echo_server.mjs      prints "listening on PORT"
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const { WebSocketServer } = createRequire(join(root, "frontend/package.json"))("ws");

const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
server.on("connection", (ws) => {
  ws.on("message", (data) => {
    const { id } = JSON.parse(data.toString());
    ws.send(`{"id":${id},"ok":true,"result":"0.1.0"}`);
  });
});
server.on("listening", () => console.log(`listening on ${server.address().port}`));
