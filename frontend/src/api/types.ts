// The JSON records the commands take and answer, as the back end writes them. They are kept by
// hand beside contract.json, for the word lists and names the page reads them by;
// api/answerRecords.test.ts holds their keys, values, words and nulls to it both ways.

/** One directory entry, of a local or a remote listing. */
export interface Entry {
  readonly name: string;
  readonly path: string;
  readonly isDir: boolean;
  readonly isHidden: boolean;
  readonly readonly: boolean;
  readonly createdMs: number;
  readonly size: number;
  readonly mtimeMs: number;
}

/** The answer of a folder listing. */
export interface Listing {
  readonly path: string;
  readonly entries: readonly Entry[];
  readonly truncated: boolean;
  readonly total: number;
  readonly readMs: number;
}

export interface DriveInfo {
  readonly letter: string;
  readonly root: string;
  readonly label: string | null;
  readonly kind: string;
  readonly freeBytes: number;
  readonly totalBytes: number;
}

export interface SearchHit {
  readonly path: string;
  readonly name: string;
  readonly isDir: boolean;
  readonly readonly: boolean;
  readonly size: number;
  readonly mtimeMs: number;
}

export interface SearchResult {
  readonly root: string;
  readonly hits: readonly SearchHit[];
  readonly truncated: boolean;
  readonly scanned: number;
  readonly readMs: number;
}

/** The head of a file for the preview. */
export interface TextHead {
  readonly text: string;
  readonly truncated: boolean;
  readonly binary: boolean;
}

/** One entry of the activity log. */
export interface ActivityRecord {
  readonly action: string;
  readonly detail: string;
  readonly section: string;
  readonly ts: number;
}

/** One of the program's own actions offered in the shell context menu. */
export interface AppAction {
  readonly action: string;
  readonly label: string;
}

export interface FavItem {
  readonly path: string;
  readonly name: string;
  readonly addedAt: number;
}

export interface RecentItem {
  readonly path: string;
  readonly name: string;
  readonly visitedAt: number;
}

export interface ViewPrefs {
  readonly sortBy: string;
  readonly sortDir: string;
  readonly showHidden: boolean;
  readonly theme: string;
  readonly lang: string;
  readonly viewMode: string;
  readonly keymap: string;
  readonly groupBy: string;
  readonly columns: readonly string[];
}

export interface Workspace {
  readonly layout: string;
  readonly panes: readonly { readonly path: string }[];
}

/** A saved remote connection; it never holds a password. */
export interface RemoteConn {
  readonly id: string;
  readonly name: string;
  readonly kind: string;
  readonly host: string;
  readonly port: number;
  readonly username: string;
  readonly auth: string;
  readonly keyPath: string;
  readonly knownHostKey: string;
}

export interface ShelfItem {
  readonly path: string;
  readonly name: string;
  readonly isDir: boolean;
  readonly addedAt: number;
}

export interface QuickLaunchEntry {
  readonly id: string;
  readonly name: string;
  readonly program: string;
  readonly args: readonly string[];
  readonly scope: string;
}

export interface ColorRule {
  readonly id: string;
  readonly kind: string;
  readonly value: string;
  readonly color: string;
}

export interface SideGroup {
  readonly id: string;
  readonly name: string;
  readonly items: readonly { readonly path: string; readonly name: string }[];
}

export interface FolderView {
  readonly viewMode: string | null;
  readonly sortBy: string | null;
  readonly sortDir: string | null;
  readonly groupBy: string | null;
}

export interface ViewPreset {
  readonly id: string;
  readonly name: string;
  readonly viewMode: string;
  readonly sortBy: string;
  readonly sortDir: string;
  readonly groupBy: string;
  readonly columns: readonly string[];
}

/** The whole persisted user state, as the state file holds it. */
export interface AppState {
  readonly favorites: readonly FavItem[];
  readonly recents: readonly RecentItem[];
  readonly prefs: ViewPrefs;
  readonly workspace: Workspace;
  readonly remoteConns: readonly RemoteConn[];
  readonly shelf: readonly ShelfItem[];
  readonly quickLaunch: {
    readonly disabled: readonly string[];
    readonly custom: readonly QuickLaunchEntry[];
  };
  readonly colorRules: readonly ColorRule[];
  readonly shortcuts: Readonly<Record<string, string>>;
  readonly sideGroups: readonly SideGroup[];
  readonly folderViews: Readonly<Record<string, FolderView>>;
  readonly viewPresets: readonly ViewPreset[];
}

/** A change of the view preferences; what it leaves out stays as it is. */
export type PrefsPatch = { readonly [K in keyof ViewPrefs]?: ViewPrefs[K] | null };

/** One launcher row of the quick-launch list. */
export interface QlItem extends QuickLaunchEntry {
  readonly builtin: boolean;
  readonly available: boolean;
  readonly enabled: boolean;
}

/** A custom launcher as the settings send it. */
export type QlEntryIn = QuickLaunchEntry;

export interface ColorRuleIn {
  readonly id: string;
  readonly kind: string;
  readonly value: string;
  readonly color: string;
}

export interface ViewPresetIn {
  readonly viewMode?: string;
  readonly sortBy?: string;
  readonly sortDir?: string;
  readonly groupBy?: string;
  readonly columns?: readonly string[];
}

export type FolderViewPatchIn = FolderView;

/** The About page's link targets, fixed when the program is built. */
export interface AboutLinks {
  readonly terms: string;
  readonly privacy: string;
  readonly contact: string;
  readonly report: string;
}

export interface MenuItemDto {
  readonly action: string;
  readonly i18nKey: string;
  readonly danger: boolean;
}

/** What a transfer does with its source. */
export type TransferAction = "copy" | "move";

export interface FsTransferArgs {
  readonly action: TransferAction;
  readonly src: string;
  readonly destDir: string;
  readonly overwrite?: boolean;
}

export interface FsTransferResult {
  readonly dest: string;
}

export type SyncDirection = "ltr" | "rtl" | "both";

/** The argument of both sync commands; `deleteExtras` matters for the one-way directions only. */
export interface SyncArgs {
  readonly left: string;
  readonly right: string;
  readonly direction: SyncDirection;
  readonly deleteExtras: boolean;
}

export interface SyncOp {
  readonly action: "copyLtr" | "copyRtl" | "deleteL" | "deleteR";
  /** The file's path below both folders, "/"-separated. */
  readonly rel: string;
  readonly reason: "newer" | "missing" | "extra";
}

export interface SyncPlan {
  readonly left: string;
  readonly right: string;
  readonly direction: SyncDirection;
  readonly ops: readonly SyncOp[];
  readonly copyLtr: number;
  readonly copyRtl: number;
  readonly deleteL: number;
  readonly deleteR: number;
  readonly skip: number;
  readonly conflict: number;
  /** A scan stopped at its entry or time limit; such a plan cannot be applied. */
  readonly truncated: boolean;
  readonly scanned: number;
}

export interface SyncOpError {
  readonly rel: string;
  readonly code: string;
  readonly message: string;
}

export interface SyncReport {
  readonly done: number;
  readonly failed: number;
  readonly errors: readonly SyncOpError[];
}

/** One entry to rename, as the pane lists it. */
export interface BatchItem {
  readonly path: string;
  readonly name: string;
  readonly isDir: boolean;
}

export type RuleScope = "stem" | "ext" | "all";
export type RulePosition = "prefix" | "suffix";
export type CaseMode = "lower" | "upper" | "capitalize";

/** One rename rule; the rules of a batch run in list order. */
export type RenameRule =
  | {
      readonly kind: "replace";
      readonly find: string;
      readonly replacement: string;
      readonly regex: boolean;
      readonly caseSensitive: boolean;
      readonly scope: RuleScope;
    }
  | { readonly kind: "insert"; readonly position: RulePosition; readonly text: string }
  | {
      readonly kind: "number";
      readonly position: RulePosition;
      readonly start: number;
      readonly step: number;
      readonly pad: number;
      readonly sep: string;
    }
  | { readonly kind: "case"; readonly mode: CaseMode; readonly scope: RuleScope };

export type RenameRuleKind = RenameRule["kind"];

export interface RenameBatchArgs {
  readonly dir: string;
  readonly items: readonly BatchItem[];
  readonly rules: readonly RenameRule[];
}

export type PlanStatus = "ok" | "unchanged" | "conflict" | "invalid";

export interface PlanEntry {
  readonly path: string;
  readonly from: string;
  readonly to: string;
  readonly status: PlanStatus;
}

/** What the rules make of each item, and whether the batch may run. */
export interface RenamePlan {
  readonly entries: readonly PlanEntry[];
  readonly okCount: number;
  readonly unchangedCount: number;
  readonly conflictCount: number;
  readonly invalidCount: number;
  readonly canApply: boolean;
}

export interface ApplyReport {
  readonly done: number;
  readonly failed: number;
  readonly errors: readonly { readonly from: string; readonly code: string; readonly message: string }[];
}

export interface RenameBatchPreviewResult {
  readonly plan: RenamePlan;
}

export interface RenameBatchApplyResult {
  readonly report: ApplyReport;
}

export interface TemplateItem {
  readonly name: string;
  readonly size: number;
}

/** The templates folder and the files in it, sorted by lower-case name. */
export interface TemplateList {
  readonly dir: string;
  readonly items: readonly TemplateItem[];
}

/** An unsaved connection described by the connection form. */
export interface RemoteConnForm {
  readonly kind: string;
  readonly host: string;
  readonly port: number;
  readonly username: string;
  readonly auth: string;
  readonly keyPath: string;
  readonly password: string | null;
}

export type UpdatePhase = "idle" | "available" | "downloading" | "ready" | "error";

/** The back end's update state. */
export interface UpdateState {
  readonly phase: UpdatePhase | string;
  readonly version: string | null;
  readonly currentVersion: string;
  readonly percent: number | null;
  readonly error: string | null;
  readonly notes: string | null;
}

/** The answer of an on-demand update check. */
export interface UpdateCheckResult {
  readonly status: "available" | "up-to-date" | "error" | string;
  readonly version: string | null;
  readonly currentVersion: string;
  readonly error: string | null;
}
