// The back-end and page events the views listen to, each with its payload typed. Every function
// resolves to the one that stops listening, or rejects with an ApiError.
import { emit, listen } from "../host";
import { wrapped } from "./ApiError";
import type { Events } from "./wire";

type Stop = () => void;

/** Payload of "ctx-app-action": an application action chosen in a pane menu or the system menu. */
export type AppActionEvent = Events["ctx-app-action"];

/** A watched folder changed; `path` is the folder, as the watcher reports it (unchecked). */
export function onFsChanged(handler: (path: unknown) => void): Promise<Stop> {
  type Unchecked = { readonly [K in keyof Events["fs-changed"]]?: unknown } | null;
  return wrapped(listen<Unchecked>("fs-changed" satisfies keyof Events, (e) => handler(e.payload?.path)));
}

/** An application action arrived; the payload is passed on unchecked, as any page may send one. */
export function onAppAction(handler: (payload: unknown) => void): Promise<Stop> {
  return wrapped(listen("ctx-app-action" satisfies keyof Events, (e) => handler(e.payload)));
}

/** Sends an application action to the main window's handler. */
export function emitAppAction(event: AppActionEvent): Promise<void> {
  return wrapped(emit("ctx-app-action" satisfies keyof Events, event));
}
