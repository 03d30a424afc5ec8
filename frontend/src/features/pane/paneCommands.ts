// Commands of the pane and the toolbar outside the api module.
import { invoke } from "../../app/pending/host";
import type { AppState } from "../../app/pending/api";

export interface FolderViewPatch {
  readonly viewMode: string | null;
  readonly sortBy: string | null;
  readonly sortDir: string | null;
  readonly groupBy: string | null;
}

/** Stores some view fields of one folder; the fields sent as null stay as they were. */
export function folderViewSet(path: string, patch: FolderViewPatch): Promise<AppState> {
  return invoke<AppState>("folder_view_set_cmd", { path, patch });
}
