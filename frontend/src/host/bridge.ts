// The bridge's page half over any transport: numbered calls settled in any order, events
// fanned out to listeners. Answers and rejections arrive as the back end wrote them: a
// rejection is the raw JSON value ({code, message} or a text), never an Error.

/** Carries text frames to the back end; answers come back through `Bridge.receive`. */
export interface Transport {
  send(frame: string): void;
}

/** An event as listeners receive it. */
export interface HostEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: HostEvent<T>) => void;

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

type Incoming =
  { id: number | null; ok: boolean; result?: unknown; error?: unknown } | { event: string; payload: unknown };

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<EventHandler<unknown>>>();

  constructor(private readonly transport: Transport) {}

  /** Calls a back-end command with one object of named arguments. */
  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.request<T>({ cmd, args });
  }

  /** Runs an operation of the page's own window. */
  windowOp<T>(op: string): Promise<T> {
    return this.request<T>({ window: op });
  }

  /** Sends an event to every page, this one included. */
  emit(event: string, payload?: unknown): Promise<void> {
    try {
      this.transport.send(JSON.stringify({ emit: event, payload: payload ?? null }));
      return Promise.resolve();
    } catch (e) {
      return Promise.reject(String(e));
    }
  }

  /** Starts listening; resolves to the function that stops it. */
  listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as EventHandler<unknown>;
    set.add(h);
    return Promise.resolve(() => {
      set.delete(h);
    });
  }

  /** Takes one frame from the back end. */
  receive(frame: string): void {
    let msg: Incoming;
    try {
      msg = JSON.parse(frame) as Incoming;
    } catch {
      console.error("host: unreadable frame from the back end");
      return;
    }
    if ("id" in msg) {
      // The back end could not read a frame well enough to tell which call it was.
      if (msg.id === null) {
        if (!msg.ok) this.failPending(msg.error ?? null);
        return;
      }
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.result ?? null);
      else p.reject(msg.error ?? null);
      return;
    }
    if ("event" in msg) this.dispatch(msg.event, msg.payload);
  }

  /** Delivers an event to this page's listeners only. */
  dispatch(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(`host: listener of ${event} failed`, e);
      }
    }
  }

  /** Rejects every call still waiting (the channel is gone, or the back end could not read a
   *  frame well enough to tell which call it was). */
  failPending(reason: unknown): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject(reason);
  }

  private request<T>(body: Record<string, unknown>): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      try {
        this.transport.send(JSON.stringify({ id, ...body }));
      } catch (e) {
        this.pending.delete(id);
        reject(String(e));
      }
    });
  }
}
