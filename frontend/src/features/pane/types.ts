// What a pane and the main window exchange.
import type { AppState, FavItem, ViewPrefs } from "../../api/types";
import type { ColorRule } from "../../utils/colorRules";

/** The operations each pane registers with the main window. */
export interface PaneApi {
  navigate(path: string): void;
  /** Opens a folder; a path that is no folder shows the folder holding it, with it selected. */
  openPlace(path: string): void;
  refresh(): void;
  /** The folder the pane works in (the last column in the columns view); empty when none. */
  getCwd(): string;
  /** The selected paths, in the order they were selected. */
  getSelectedPaths(): string[];
  paste(): void;
}

/** What a pane reports to the status bar. */
export interface PaneStats {
  readonly paneId: number;
  readonly path: string;
  readonly total: number;
  readonly shown: number;
  readonly selectedCount: number;
  readonly selectedName: string;
  readonly readMs: number;
}

/** Entries dragged from a pane, carried under `DRAG_TYPE` as JSON. */
export interface DragPayload {
  readonly paths: string[];
  readonly fromPath: string;
}

export const DRAG_TYPE = "application/x-cv-paths";

/** A launcher as the pane offers it. */
export interface PaneLauncher {
  readonly id: string;
  readonly name: string;
  readonly scope: string;
}

export interface FilePaneProps {
  readonly paneId: number;
  readonly initialPath: string;
  readonly prefs: ViewPrefs;
  readonly lang: string;
  readonly favorites: readonly Pick<FavItem, "path">[];
  readonly active: boolean;
  readonly onActivate: () => void;
  readonly onCwdChanged: (paneId: number, path: string) => void;
  readonly onStats: (stats: PaneStats) => void;
  readonly onNote: (text: string) => void;
  readonly onDropPaths: (destDir: string, payload: DragPayload, paneId: number) => void;
  readonly registerApi: (paneId: number, api: PaneApi | null) => void;
  readonly quickLaunch?: readonly PaneLauncher[];
  readonly colorRules?: readonly ColorRule[];
  readonly shortcuts?: Readonly<Record<string, string>>;
  readonly sideGroups?: readonly { readonly id: string; readonly name: string }[];
  readonly folderViews?: AppState["folderViews"];
  readonly onStateChanged: (state: AppState) => void;
  readonly nativeShell?: boolean;
}
