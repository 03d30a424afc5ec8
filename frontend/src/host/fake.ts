// An in-memory back end for page tests: commands answered by handlers registered per test,
// events pushed by the test, window operations recorded.

import { Bridge, type Transport } from "./bridge";

export type FakeCommand = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  /** Answers `cmd` with what `fn` returns (or resolves to); a throw or rejection becomes the
   *  call's rejection value as it is, like the back end's {code, message} or text. */
  handle(cmd: string, fn: FakeCommand): void;
  /** Every command call so far, in order. */
  readonly calls: { cmd: string; args: Record<string, unknown> }[];
  /** Every window operation so far, in order. */
  readonly windowOps: string[];
  /** Pushes an event from the "back end" to the page. */
  push(event: string, payload?: unknown): void;
  readonly bridge: Bridge;
}

type Frame =
  | { id: number; cmd: string; args: Record<string, unknown> }
  | { id: number; window: string }
  | { emit: string; payload: unknown };

export function createFakeHost(): FakeHost {
  const handlers = new Map<string, FakeCommand>();
  const calls: FakeHost["calls"] = [];
  const windowOps: string[] = [];
  let maximized = false;

  const answer = (id: number, ok: boolean, value: unknown) => {
    const body = ok ? { id, ok, result: value ?? null } : { id, ok, error: value ?? null };
    queueMicrotask(() => bridge.receive(JSON.stringify(body)));
  };

  const transport: Transport = {
    send(text) {
      const frame = JSON.parse(text) as Frame;
      if ("emit" in frame) {
        queueMicrotask(() => bridge.dispatch(frame.emit, frame.payload));
      } else if ("cmd" in frame) {
        calls.push({ cmd: frame.cmd, args: frame.args });
        const fn = handlers.get(frame.cmd);
        if (!fn) {
          answer(frame.id, false, `Command ${frame.cmd} not found`);
          return;
        }
        Promise.resolve()
          .then(() => fn(frame.args))
          .then(
            (v) => answer(frame.id, true, v),
            (e) => answer(frame.id, false, e),
          );
      } else {
        windowOps.push(frame.window);
        if (frame.window === "toggleMaximize") maximized = !maximized;
        answer(frame.id, true, frame.window === "isMaximized" ? maximized : null);
      }
    },
  };
  const bridge = new Bridge(transport);

  return {
    handle: (cmd, fn) => void handlers.set(cmd, fn),
    calls,
    windowOps,
    push: (event, payload) => bridge.dispatch(event, payload ?? null),
    bridge,
  };
}
