// Raw HTTP and WebSocket handshakes against the loopback face, with the exact headers a test
// wants (a browser would not let a page set Host or Origin).
import { request } from "node:http";
import { randomBytes } from "node:crypto";

/** Sends one request and resolves to {status, headers}; an upgrade counts as status 101. */
export function rawRequest(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, method: "GET", headers, setHost: !("Host" in headers) });
    req.on("response", (res) => {
      res.resume();
      resolve({ status: res.statusCode, headers: res.headers });
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, headers: res.headers });
    });
    req.on("error", reject);
    req.end();
  });
}

/** A WebSocket handshake to the bridge. */
export function wsHandshake(port, path, headers = {}) {
  return rawRequest(port, path, {
    Connection: "Upgrade",
    Upgrade: "websocket",
    "Sec-WebSocket-Version": "13",
    "Sec-WebSocket-Key": randomBytes(16).toString("base64"),
    ...headers,
  });
}
