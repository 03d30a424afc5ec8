// The page's one way to the back end: commands, events and its own window, over whichever
// face the page runs in (the window face's WebKit handler, the loopback face's WebSocket) or,
// under Vitest, an in-memory fake. Only api/ calls it; the entry points plug `invoke` into api/.

import { Bridge, type EventHandler } from "./bridge";
import { createFakeHost, type FakeHost } from "./fake";
import { documentLabel, socketTransport, webkitHandler, webkitTransport } from "./transports";

export type { EventHandler, HostEvent } from "./bridge";
export type { FakeCommand, FakeHost } from "./fake";

/** Attribute that marks the elements a press-and-drag moves the window from. */
export const DRAG_REGION_ATTR = "data-drag-region";

/** Window-scoped event of the page's own window: its size or maximised state changed. */
const RESIZED_EVENT = "shell:resized";

let current: Bridge | undefined;

function connect(): Bridge {
  const handler = webkitHandler();
  if (handler) return new Bridge(webkitTransport(handler));
  if (import.meta.env.MODE !== "test" && /^https?:$/.test(location.protocol)) {
    let bridge: Bridge | undefined = undefined;
    bridge = new Bridge(socketTransport(() => bridge!, location));
    return bridge;
  }
  return createFakeHost().bridge;
}

function bridge(): Bridge {
  current ??= connect();
  return current;
}

/** Calls a back-end command; rejects with the back end's own error value. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/** Listens to a back-end or page event; resolves to the function that stops listening. */
export function listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
  return bridge().listen(event, handler);
}

/** Sends an event to every page, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

/** The window this page runs in. */
export const appWindow = {
  get label(): string {
    return typeof location === "undefined" ? "main" : documentLabel(location.pathname);
  },
  minimize: (): Promise<void> => bridge().windowOp("minimize"),
  toggleMaximize: (): Promise<void> => bridge().windowOp("toggleMaximize"),
  close: (): Promise<void> => bridge().windowOp("close"),
  isMaximized: (): Promise<boolean> => bridge().windowOp("isMaximized"),
  startDragging: (): Promise<void> => bridge().windowOp("startDragging"),
  /** Calls `handler` with the new physical size whenever the window is resized or maximised. */
  onResized: (handler: (size: { width: number; height: number }) => void): Promise<() => void> =>
    bridge().listen<{ width: number; height: number }>(RESIZED_EVENT, (e) => handler(e.payload)),
};

const NO_DRAG = "button, a, input, textarea, select, [contenteditable], [data-no-drag]";

/** Makes a primary-button press on a drag region (not on a control inside it) move the window,
 *  and a double click there toggle maximised. Returns the function that undoes it. */
export function installDragRegions(root: Document = document): () => void {
  const inRegion = (e: MouseEvent): boolean => {
    const target = e.target instanceof Element ? e.target : null;
    return !!target && e.button === 0 && !!target.closest(`[${DRAG_REGION_ATTR}]`) && !target.closest(NO_DRAG);
  };
  const down = (e: MouseEvent) => {
    if (inRegion(e) && e.detail < 2) void appWindow.startDragging().catch(() => {});
  };
  const dbl = (e: MouseEvent) => {
    if (inRegion(e)) void appWindow.toggleMaximize().catch(() => {});
  };
  root.addEventListener("mousedown", down);
  root.addEventListener("dblclick", dbl);
  return () => {
    root.removeEventListener("mousedown", down);
    root.removeEventListener("dblclick", dbl);
  };
}

/** Replaces the bridge with a fresh in-memory back end (for tests). */
export function installFakeHost(): FakeHost {
  const fake = createFakeHost();
  current = fake.bridge;
  return fake;
}

declare global {
  interface Window {
    /** The window face delivers answers and events here; test tools may call commands. */
    __corvaneHost?: {
      receive(frame: string): void;
      invoke: typeof invoke;
      listen: typeof listen;
      emit: typeof emit;
      appWindow: typeof appWindow;
    };
  }
}

if (typeof window !== "undefined" && import.meta.env.MODE !== "test") {
  window.__corvaneHost = { receive: (frame) => bridge().receive(frame), invoke, listen, emit, appWindow };
  // Connect at once, so events reach the page before its first call.
  bridge();
  installDragRegions();
}
