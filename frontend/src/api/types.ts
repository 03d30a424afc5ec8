// The JSON records the commands take and answer, by the names the page reads them by. Those the
// back end describes come from api/wire.ts, written from contract.json, so a word, key or value
// the back end lacks fails the type check; the few kept by hand here (arguments the page may
// leave out, records of free JSON) api/answerRecords.test.ts holds to contract.json both ways.
import type * as wire from "./wire";

export type { GroupBy, Keymap, Language, QlScope, SortDir, SortKey, Theme, ViewMode } from "./wire";

/** One directory entry, of a local or a remote listing. */
export type Entry = wire.Entry;

/** The answer of a folder listing. */
export type Listing = wire.Listing;

export type DriveInfo = wire.DriveInfo;

export type SearchHit = wire.SearchHit;

export type SearchResult = wire.SearchResult;

/** The head of a file for the preview. */
export type TextHead = wire.TextHead;

/** One entry of the activity log. */
export interface ActivityRecord {
  readonly action: string;
  readonly detail: string;
  readonly section: string;
  readonly ts: number;
}

/** One of the program's own actions offered in the shell context menu. */
export type AppAction = wire.AppAction;

export type FavItem = wire.FavItem;

export type RecentItem = wire.RecentItem;

export type ViewPrefs = wire.ViewPrefs;

export type Workspace = wire.Workspace;

/** A saved remote connection; it never holds a password. */
export type RemoteConn = wire.RemoteConn;

export type ShelfItem = wire.ShelfItem;

export type QuickLaunchEntry = wire.QuickLaunchEntry;

export type ColorRule = wire.ColorRule;

export type SideGroup = wire.SideGroup;

export type FolderView = wire.FolderView;

export type ViewPreset = wire.ViewPreset;

/** The whole persisted user state, as the state file holds it. */
export type AppState = wire.AppState;

/** A change of the view preferences; what it leaves out stays as it is. */
export type PrefsPatch = { readonly [K in keyof ViewPrefs]?: ViewPrefs[K] | null };

/** One launcher row of the quick-launch list. */
export type QlItem = wire.QlItem;

/** A custom launcher as the settings send it. */
export type QlEntryIn = QuickLaunchEntry;

export type ColorRuleIn = wire.ColorRuleIn;

export interface ViewPresetIn {
  readonly viewMode?: wire.ViewMode;
  readonly sortBy?: wire.SortKey;
  readonly sortDir?: wire.SortDir;
  readonly groupBy?: wire.GroupBy;
  readonly columns?: readonly string[];
}

export type FolderViewPatchIn = FolderView;

/** The About page's link targets, fixed when the program is built. */
export type AboutLinks = wire.AboutLinks;

export type MenuItemDto = wire.MenuItemDto;

/** What a transfer does with its source. */
export type TransferAction = wire.TransferAction;

export interface FsTransferArgs {
  readonly action: TransferAction;
  readonly src: string;
  readonly destDir: string;
  readonly overwrite?: boolean;
}

export type FsTransferResult = wire.FsTransferResult;

export type SyncDirection = wire.SyncDirection;

/** The argument of both sync commands; `deleteExtras` matters for the one-way directions only. */
export type SyncArgs = wire.SyncArgs;

export type SyncOp = wire.SyncOp;

export type SyncPlan = wire.SyncPlan;

export type SyncOpError = wire.SyncOpError;

export type SyncReport = wire.SyncReport;

/** One entry to rename, as the pane lists it. */
export type BatchItem = wire.BatchItem;

export type RuleScope = wire.RuleScope;
export type RulePosition = wire.RulePosition;
export type CaseMode = wire.CaseMode;

/** One rename rule; the rules of a batch run in list order. */
export type RenameRule = wire.RenameRule;

export type RenameRuleKind = RenameRule["kind"];

export interface RenameBatchArgs {
  readonly dir: string;
  readonly items: readonly BatchItem[];
  readonly rules: readonly RenameRule[];
}

export type PlanStatus = wire.PlanStatus;

export type PlanEntry = wire.PlanEntry;

/** What the rules make of each item, and whether the batch may run. */
export type RenamePlan = wire.RenamePlan;

export type ApplyReport = wire.ApplyReport;

export type RenameBatchPreviewResult = wire.RenameBatchPreviewResult;

export type RenameBatchApplyResult = wire.RenameBatchApplyResult;

export type TemplateItem = wire.TemplateItem;

/** The templates folder and the files in it, sorted by lower-case name. */
export type TemplateList = wire.TemplateList;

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

export type UpdatePhase = wire.Phase;

/** The back end's update state; a percent that is no finite number comes as null. */
export interface UpdateState {
  readonly phase: UpdatePhase;
  readonly version: string | null;
  readonly currentVersion: string;
  readonly percent: number | null;
  readonly error: string | null;
  readonly notes: string | null;
}

/** The answer of an on-demand update check. */
export type UpdateCheckResult = wire.UpdateCheckResult;
