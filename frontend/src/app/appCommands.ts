// Commands the main window calls outside the api module.
import { invoke } from "./pending/host";
import type { AppState } from "./pending/api";

/** One launcher as detection reports it. */
export interface QlItem {
  readonly id: string;
  readonly name: string;
  readonly program: string;
  readonly args: readonly string[];
  readonly scope: string;
  readonly builtin: boolean;
  readonly available: boolean;
  readonly enabled: boolean;
}

export function quickLaunchDetect(): Promise<QlItem[]> {
  return invoke<QlItem[]>("quick_launch_detect_cmd", {});
}

export function quickLaunchOpen(path: string, entryId: string): Promise<void> {
  return invoke<void>("quick_launch_open_cmd", { path, entryId });
}

export function sideGroupItemAdd(id: string, path: string): Promise<AppState> {
  return invoke<AppState>("side_group_item_add_cmd", { id, path });
}
