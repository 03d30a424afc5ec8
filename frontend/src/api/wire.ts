// Written from contract.json by api/wire.test.ts, which fails while the two differ: rerun it
// with CORVANE_WRITE_CONTRACT=1 to write it again. Never edit it by hand.

/** The words of each set on the wire, in the back end's order. */
export const WORDS = {
  CaseMode: ["lower", "upper", "capitalize"],
  CheckStatus: ["available", "up-to-date", "error"],
  GroupBy: ["none", "kind", "date", "ext"],
  Keymap: ["explorer", "dualpane"],
  Language: ["en", "zh"],
  Phase: ["idle", "available", "downloading", "ready", "error"],
  PlanStatus: ["ok", "unchanged", "conflict", "invalid"],
  QlScope: ["dir", "file", "both"],
  RulePosition: ["prefix", "suffix"],
  RuleScope: ["stem", "ext", "all"],
  SortDir: ["asc", "desc"],
  SortKey: ["name", "size", "mtime", "type"],
  SyncAction: ["copyLtr", "copyRtl", "deleteL", "deleteR"],
  SyncDirection: ["ltr", "rtl", "both"],
  SyncReason: ["newer", "missing", "extra"],
  Theme: ["system", "light", "dark"],
  TransferAction: ["copy", "move"],
  ViewMode: ["details", "icons", "columns"],
} as const;

export type CaseMode = (typeof WORDS.CaseMode)[number];
export type CheckStatus = (typeof WORDS.CheckStatus)[number];
export type GroupBy = (typeof WORDS.GroupBy)[number];
export type Keymap = (typeof WORDS.Keymap)[number];
export type Language = (typeof WORDS.Language)[number];
export type Phase = (typeof WORDS.Phase)[number];
export type PlanStatus = (typeof WORDS.PlanStatus)[number];
export type QlScope = (typeof WORDS.QlScope)[number];
export type RulePosition = (typeof WORDS.RulePosition)[number];
export type RuleScope = (typeof WORDS.RuleScope)[number];
export type SortDir = (typeof WORDS.SortDir)[number];
export type SortKey = (typeof WORDS.SortKey)[number];
export type SyncAction = (typeof WORDS.SyncAction)[number];
export type SyncDirection = (typeof WORDS.SyncDirection)[number];
export type SyncReason = (typeof WORDS.SyncReason)[number];
export type Theme = (typeof WORDS.Theme)[number];
export type TransferAction = (typeof WORDS.TransferAction)[number];
export type ViewMode = (typeof WORDS.ViewMode)[number];

export interface AboutLinks {
  readonly terms: string;
  readonly privacy: string;
  readonly contact: string;
  readonly report: string;
}

export interface AppAction {
  readonly action: string;
  readonly label: string;
}

export interface AppActionEvent {
  readonly action: string;
  readonly paneId: number;
  readonly path: string;
}

export interface AppState {
  readonly favorites: readonly FavItem[];
  readonly recents: readonly RecentItem[];
  readonly prefs: ViewPrefs;
  readonly workspace: Workspace;
  readonly remoteConns: readonly RemoteConn[];
  readonly shelf: readonly ShelfItem[];
  readonly quickLaunch: QuickLaunchConfig;
  readonly colorRules: readonly ColorRule[];
  readonly shortcuts: Readonly<Record<string, string>>;
  readonly sideGroups: readonly SideGroup[];
  readonly folderViews: Readonly<Record<string, FolderView>>;
  readonly viewPresets: readonly ViewPreset[];
}

export interface ApplyError {
  readonly from: string;
  readonly code: string;
  readonly message: string;
}

export interface ApplyReport {
  readonly done: number;
  readonly failed: number;
  readonly errors: readonly ApplyError[];
}

export interface BatchItem {
  readonly path: string;
  readonly name: string;
  readonly isDir: boolean;
}

export interface ColorRule {
  readonly id: string;
  readonly kind: string;
  readonly value: string;
  readonly color: string;
}

export interface ColorRuleIn {
  readonly id: string;
  readonly kind: string;
  readonly value: string;
  readonly color: string;
}

export interface DriveInfo {
  readonly letter: string;
  readonly root: string;
  readonly label: string | null;
  readonly kind: string;
  readonly freeBytes: number;
  readonly totalBytes: number;
}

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

export interface FavItem {
  readonly path: string;
  readonly name: string;
  readonly addedAt: number;
}

export interface FolderView {
  readonly viewMode: ViewMode | null;
  readonly sortBy: SortKey | null;
  readonly sortDir: SortDir | null;
  readonly groupBy: GroupBy | null;
}

export interface FolderViewPatchIn {
  readonly viewMode: ViewMode | null;
  readonly sortBy: SortKey | null;
  readonly sortDir: SortDir | null;
  readonly groupBy: GroupBy | null;
}

export interface FsChanged {
  readonly path: string;
}

export interface FsTransferArgs {
  readonly src: string;
  readonly destDir: string;
  readonly action: TransferAction;
  readonly overwrite: boolean;
}

export interface FsTransferResult {
  readonly dest: string;
}

export interface Listing {
  readonly path: string;
  readonly entries: readonly Entry[];
  readonly truncated: boolean;
  readonly total: number;
  readonly readMs: number;
}

export interface MenuItemDto {
  readonly action: string;
  readonly i18nKey: string;
  readonly danger: boolean;
}

export interface OpenResult {
  readonly via: string;
}

export interface PlanEntry {
  readonly path: string;
  readonly from: string;
  readonly to: string;
  readonly status: PlanStatus;
}

export interface QlEntryIn {
  readonly id: string;
  readonly name: string;
  readonly program: string;
  readonly args: readonly string[];
  readonly scope: QlScope;
}

export interface QlItem {
  readonly id: string;
  readonly name: string;
  readonly program: string;
  readonly args: readonly string[];
  readonly scope: QlScope;
  readonly builtin: boolean;
  readonly available: boolean;
  readonly enabled: boolean;
}

export interface QuickLaunchConfig {
  readonly disabled: readonly string[];
  readonly custom: readonly QuickLaunchEntry[];
}

export interface QuickLaunchEntry {
  readonly id: string;
  readonly name: string;
  readonly program: string;
  readonly args: readonly string[];
  readonly scope: QlScope;
}

export interface RecentItem {
  readonly path: string;
  readonly name: string;
  readonly visitedAt: number;
}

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

export interface RenameBatchApplyArgs {
  readonly dir: string;
  readonly items: readonly BatchItem[];
  readonly rules: readonly RenameRule[];
}

export interface RenameBatchApplyResult {
  readonly report: ApplyReport;
}

export interface RenameBatchPreviewArgs {
  readonly dir: string;
  readonly items: readonly BatchItem[];
  readonly rules: readonly RenameRule[];
}

export interface RenameBatchPreviewResult {
  readonly plan: RenamePlan;
}

export interface RenamePlan {
  readonly entries: readonly PlanEntry[];
  readonly okCount: number;
  readonly unchangedCount: number;
  readonly conflictCount: number;
  readonly invalidCount: number;
  readonly canApply: boolean;
}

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

export interface ShelfItem {
  readonly path: string;
  readonly name: string;
  readonly isDir: boolean;
  readonly addedAt: number;
}

export interface ShortcutEntry {
  readonly action: string;
  readonly overrideCombo: string | null;
}

export interface SideGroup {
  readonly id: string;
  readonly name: string;
  readonly items: readonly SideGroupItem[];
}

export interface SideGroupItem {
  readonly path: string;
  readonly name: string;
}

export interface SyncArgs {
  readonly left: string;
  readonly right: string;
  readonly direction: SyncDirection;
  readonly deleteExtras: boolean;
}

export interface SyncOp {
  readonly action: SyncAction;
  readonly rel: string;
  readonly reason: SyncReason;
}

export interface SyncOpError {
  readonly rel: string;
  readonly code: string;
  readonly message: string;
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
  readonly truncated: boolean;
  readonly scanned: number;
}

export interface SyncReport {
  readonly done: number;
  readonly failed: number;
  readonly errors: readonly SyncOpError[];
}

export interface TemplateItem {
  readonly name: string;
  readonly size: number;
}

export interface TemplateList {
  readonly dir: string;
  readonly items: readonly TemplateItem[];
}

export interface TextHead {
  readonly text: string;
  readonly truncated: boolean;
  readonly binary: boolean;
}

export interface UpdateCheckResult {
  readonly status: CheckStatus;
  readonly version: string | null;
  readonly currentVersion: string;
  readonly error: string | null;
}

export interface UpdateState {
  readonly phase: Phase;
  readonly version: string | null;
  readonly currentVersion: string;
  readonly percent: number;
  readonly error: string | null;
  readonly notes: string | null;
}

export interface ViewPrefs {
  readonly sortBy: SortKey;
  readonly sortDir: SortDir;
  readonly showHidden: boolean;
  readonly theme: Theme;
  readonly lang: Language;
  readonly viewMode: ViewMode;
  readonly keymap: Keymap;
  readonly groupBy: GroupBy;
  readonly columns: readonly string[];
}

export interface ViewPreset {
  readonly id: string;
  readonly name: string;
  readonly viewMode: ViewMode;
  readonly sortBy: SortKey;
  readonly sortDir: SortDir;
  readonly groupBy: GroupBy;
  readonly columns: readonly string[];
}

export interface ViewPresetIn {
  readonly viewMode: ViewMode;
  readonly sortBy: SortKey;
  readonly sortDir: SortDir;
  readonly groupBy: GroupBy;
  readonly columns: readonly string[];
}

export interface Workspace {
  readonly layout: string;
  readonly panes: readonly WorkspacePane[];
}

export interface WorkspacePane {
  readonly path: string;
}

/** The payload of each event the back end sends, by the event's name. */
export interface Events {
  readonly "update-state": UpdateState;
  readonly "fs-changed": FsChanged;
  readonly "ctx-app-action": AppActionEvent;
}

/** Each record as a reader makes it of the keys left out, and as the page starts it. */
export const DEFAULTS = {
  AboutLinks: { terms: "", privacy: "", contact: "", report: "" },
  AppAction: { action: "", label: "" },
  AppActionEvent: { action: "", paneId: 0, path: "" },
  AppState: {
    favorites: [],
    recents: [],
    prefs: {
      sortBy: "name",
      sortDir: "asc",
      showHidden: false,
      theme: "system",
      lang: "en",
      viewMode: "details",
      keymap: "explorer",
      groupBy: "none",
      columns: ["size", "mtime", "type"],
    },
    workspace: { layout: "two", panes: [] },
    remoteConns: [],
    shelf: [],
    quickLaunch: { disabled: [], custom: [] },
    colorRules: [],
    shortcuts: {},
    sideGroups: [],
    folderViews: {},
    viewPresets: [],
  },
  ApplyError: { from: "", code: "", message: "" },
  ApplyReport: { done: 0, failed: 0, errors: [] },
  BatchItem: { path: "", name: "", isDir: false },
  ColorRule: { id: "", kind: "ext", value: "", color: "blue" },
  ColorRuleIn: { id: "", kind: "", value: "", color: "" },
  DriveInfo: { letter: "", root: "", label: null, kind: "", freeBytes: 0, totalBytes: 0 },
  Entry: { name: "", path: "", isDir: false, isHidden: false, readonly: false, createdMs: 0, size: 0, mtimeMs: 0 },
  FavItem: { path: "", name: "", addedAt: 0 },
  FolderView: { viewMode: null, sortBy: null, sortDir: null, groupBy: null },
  FolderViewPatchIn: { viewMode: null, sortBy: null, sortDir: null, groupBy: null },
  FsChanged: { path: "" },
  FsTransferArgs: { src: "", destDir: "", action: "", overwrite: false },
  FsTransferResult: { dest: "" },
  Listing: { path: "", entries: [], truncated: false, total: 0, readMs: 0 },
  MenuItemDto: { action: "", i18nKey: "", danger: false },
  OpenResult: { via: "" },
  PlanEntry: { path: "", from: "", to: "", status: "unchanged" },
  QlEntryIn: { id: "", name: "", program: "", args: [], scope: "" },
  QlItem: { id: "", name: "", program: "", args: [], scope: "", builtin: false, available: false, enabled: true },
  QuickLaunchConfig: { disabled: [], custom: [] },
  QuickLaunchEntry: { id: "", name: "", program: "", args: [], scope: "both" },
  RecentItem: { path: "", name: "", visitedAt: 0 },
  RemoteConn: {
    id: "",
    name: "",
    kind: "sftp",
    host: "",
    port: 22,
    username: "",
    auth: "password",
    keyPath: "",
    knownHostKey: "",
  },
  RenameBatchApplyArgs: { dir: "", items: [], rules: [] },
  RenameBatchApplyResult: { report: { done: 0, failed: 0, errors: [] } },
  RenameBatchPreviewArgs: { dir: "", items: [], rules: [] },
  RenameBatchPreviewResult: {
    plan: { entries: [], okCount: 0, unchangedCount: 0, conflictCount: 0, invalidCount: 0, canApply: false },
  },
  RenamePlan: { entries: [], okCount: 0, unchangedCount: 0, conflictCount: 0, invalidCount: 0, canApply: false },
  SearchHit: { path: "", name: "", isDir: false, readonly: false, size: 0, mtimeMs: 0 },
  SearchResult: { root: "", hits: [], truncated: false, scanned: 0, readMs: 0 },
  ShelfItem: { path: "", name: "", isDir: false, addedAt: 0 },
  ShortcutEntry: { action: "", overrideCombo: null },
  SideGroup: { id: "", name: "", items: [] },
  SideGroupItem: { path: "", name: "" },
  SyncArgs: { left: "", right: "", direction: "", deleteExtras: false },
  SyncOp: { action: "copyLtr", rel: "", reason: "newer" },
  SyncOpError: { rel: "", code: "", message: "" },
  SyncPlan: {
    left: "",
    right: "",
    direction: "ltr",
    ops: [],
    copyLtr: 0,
    copyRtl: 0,
    deleteL: 0,
    deleteR: 0,
    skip: 0,
    conflict: 0,
    truncated: false,
    scanned: 0,
  },
  SyncReport: { done: 0, failed: 0, errors: [] },
  TemplateItem: { name: "", size: 0 },
  TemplateList: { dir: "", items: [] },
  TextHead: { text: "", truncated: false, binary: false },
  UpdateCheckResult: { status: "up-to-date", version: null, currentVersion: "", error: null },
  UpdateState: { phase: "idle", version: null, currentVersion: "", percent: 0, error: null, notes: null },
  ViewPrefs: {
    sortBy: "name",
    sortDir: "asc",
    showHidden: false,
    theme: "system",
    lang: "en",
    viewMode: "details",
    keymap: "explorer",
    groupBy: "none",
    columns: ["size", "mtime", "type"],
  },
  ViewPreset: {
    id: "",
    name: "",
    viewMode: "details",
    sortBy: "name",
    sortDir: "asc",
    groupBy: "none",
    columns: ["size", "mtime", "type"],
  },
  ViewPresetIn: {
    viewMode: "details",
    sortBy: "name",
    sortDir: "asc",
    groupBy: "none",
    columns: ["size", "mtime", "type"],
  },
  Workspace: { layout: "two", panes: [] },
  WorkspacePane: { path: "" },
} as const;
