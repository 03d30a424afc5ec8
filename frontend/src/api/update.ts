// The update commands and the "update-state" event, as the update monitor uses them.
import { listen } from "../host";
import { wrapped } from "./ApiError";
import { call } from "./bridge";
import type { UpdateCheckResult, UpdateState } from "./types";
import type { Events } from "./wire";

/** The update commands and event the monitor needs. */
export interface UpdateBackend {
  updateState(): Promise<UpdateState>;
  checkNow(): Promise<UpdateCheckResult>;
  downloadStart(): Promise<unknown>;
  install(): Promise<unknown>;
  onUpdateState(handler: (state: UpdateState) => void): Promise<() => void>;
}

/** The part of the host bridge that carries commands and events. */
export interface CommandHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): Promise<() => void>;
}

/** The update commands over a host bridge. */
export function updateBackendOf(host: CommandHost): UpdateBackend {
  return {
    updateState: () => host.invoke("update_state", {}) as Promise<UpdateState>,
    checkNow: () => host.invoke("update_check_now", {}) as Promise<UpdateCheckResult>,
    downloadStart: () => host.invoke("update_download_start", {}),
    install: () => host.invoke("update_install", {}),
    onUpdateState: (handler) =>
      host.listen("update-state" satisfies keyof Events, (e) => handler(e.payload as Events["update-state"])),
  };
}

/** The update commands over the page's own bridge; each rejects with an ApiError. */
export function updateBackend(): UpdateBackend {
  return updateBackendOf({
    invoke: (cmd, args) => wrapped(call(cmd, args)),
    listen: (event, handler) => wrapped(listen(event, handler)),
  });
}
