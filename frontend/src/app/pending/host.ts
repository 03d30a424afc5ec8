// Stand-in for the page half of the bridge while it is being built: the same names and shapes
// (invoke, listen, emit, appWindow, useFakeHost), over an in-memory fake only. The views import
// it from one place, so switching to the real bridge is a change of import paths.

export interface HostEvent<T> {
  event: string;
  payload: T;
}
export type EventHandler<T> = (event: HostEvent<T>) => void;
export type FakeCommand = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  /** Answers `cmd` with what `fn` returns or resolves to; a throw or rejection is the call's
   *  rejection value as it is. */
  handle(cmd: string, fn: FakeCommand): void;
  readonly calls: { cmd: string; args: Record<string, unknown> }[];
  readonly windowOps: string[];
  /** Pushes an event from the "back end" to the page. */
  push(event: string, payload?: unknown): void;
}

export const DRAG_REGION_ATTR = "data-drag-region";
const RESIZED_EVENT = "shell:resized";

interface Fake extends FakeHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  windowOp(op: string): Promise<unknown>;
  listen(event: string, handler: EventHandler<unknown>): Promise<() => void>;
}

function createFake(): Fake {
  const handlers = new Map<string, FakeCommand>();
  const listeners = new Map<string, Set<EventHandler<unknown>>>();
  const calls: FakeHost["calls"] = [];
  const windowOps: string[] = [];
  let maximized = false;
  const dispatch = (event: string, payload: unknown) => {
    for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
  };
  // Answers arrive after a round of the event loop, as they would over the bridge.
  const settle = <T>(fn: () => T) => new Promise<T>((resolve, reject) => queueMicrotask(() => {
    Promise.resolve().then(fn).then(resolve, reject);
  }));
  return {
    handle: (cmd, fn) => void handlers.set(cmd, fn),
    calls,
    windowOps,
    push: dispatch,
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      const fn = handlers.get(cmd);
      return settle(() => {
        if (!fn) throw `Command ${cmd} not found`;
        return fn(args);
      }).then((v) => v ?? null);
    },
    windowOp(op) {
      windowOps.push(op);
      if (op === "toggleMaximize") maximized = !maximized;
      return settle(() => (op === "isMaximized" ? maximized : null));
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => void set.delete(handler));
    },
  };
}

let current: Fake | undefined;
const host = (): Fake => (current ??= createFake());

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return host().invoke(cmd, args) as Promise<T>;
}

export function listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
  return host().listen(event, handler as EventHandler<unknown>);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  queueMicrotask(() => host().push(event, payload ?? null));
  return Promise.resolve();
}

export const appWindow = {
  minimize: (): Promise<void> => host().windowOp("minimize") as Promise<void>,
  toggleMaximize: (): Promise<void> => host().windowOp("toggleMaximize") as Promise<void>,
  close: (): Promise<void> => host().windowOp("close") as Promise<void>,
  isMaximized: (): Promise<boolean> => host().windowOp("isMaximized") as Promise<boolean>,
  onResized: (handler: (size: { width: number; height: number }) => void): Promise<() => void> =>
    host().listen(RESIZED_EVENT, (e) => handler(e.payload as { width: number; height: number })),
};

/** Replaces the bridge with a fresh in-memory back end (for tests). */
export function useFakeHost(): FakeHost {
  current = createFake();
  return current;
}
