// The one place that hands command calls to the host bridge. The page's start-up plugs the
// bridge in; tests plug in a fake back end.

/** Sends one command: its name and one object of named arguments; resolves with its JSON result
 * and rejects with its error value ({code, message} or a text). */
export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

const noHost: Invoke = (cmd) => Promise.reject(`no host bridge for command ${cmd}`);

let current: Invoke = noHost;

/** Routes every command call through `invoke` from now on. */
export function setInvoke(invoke: Invoke): void {
  current = invoke;
}

/** Calls one command; the rejection value is passed on unchanged. */
export function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return current(cmd, args) as Promise<T>;
}
