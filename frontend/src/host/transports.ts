// The two real transports: the window face's script message handler and the loopback
// face's WebSocket.

import type { Bridge, Transport } from "./bridge";

interface MessageHandler {
  postMessage(message: string): void;
}

/** The WebKit handler the window face registers, when the page runs in it. */
export function webkitHandler(): MessageHandler | undefined {
  const w = globalThis as { webkit?: { messageHandlers?: { cv?: MessageHandler } } };
  return w.webkit?.messageHandlers?.cv;
}

export function webkitTransport(handler: MessageHandler): Transport {
  return { send: (frame) => handler.postMessage(frame) };
}

/** The window label of this document, as the loopback face binds it. */
export function documentLabel(pathname: string): string {
  return /^\/tray-menu(\.html)?\/?$/.test(pathname) ? "tray-menu" : "main";
}

/** A WebSocket to the loopback face; frames sent before it opens wait in order. */
export function socketTransport(bridge: () => Bridge, loc: Location): Transport {
  const scheme = loc.protocol === "https:" ? "wss:" : "ws:";
  const url = `${scheme}//${loc.host}/ipc?window=${documentLabel(loc.pathname)}`;
  const socket = new WebSocket(url);
  const queue: string[] = [];
  socket.addEventListener("open", () => {
    for (const frame of queue.splice(0)) socket.send(frame);
  });
  socket.addEventListener("message", (e: MessageEvent) => {
    if (typeof e.data === "string") bridge().receive(e.data);
  });
  socket.addEventListener("close", () => {
    bridge().failPending("connection to the back end closed");
  });
  return {
    send(frame) {
      if (socket.readyState === WebSocket.OPEN) socket.send(frame);
      else if (socket.readyState === WebSocket.CONNECTING) queue.push(frame);
      else throw new Error("connection to the back end closed");
    },
  };
}
