// One function per command that a single view calls. Each sends the command's arguments and
// rejects with an ApiError, but for the two transfers: ./transfer passes their failures on as
// the back end gave them and makes the page's error of the first one in a series.

import { wrapped } from "./ApiError";
import { call as send } from "./bridge";
import type {
  AboutLinks,
  AppState,
  ColorRuleIn,
  FolderViewPatchIn,
  FsTransferArgs,
  FsTransferResult,
  MenuItemDto,
  QlEntryIn,
  QlItem,
  RemoteConn,
  RemoteConnForm,
  RenameBatchApplyResult,
  RenameBatchArgs,
  RenameBatchPreviewResult,
  SyncArgs,
  SyncPlan,
  SyncReport,
  TemplateList,
  TransferAction,
  ViewPresetIn,
} from "./types";

const call = <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => wrapped(send<T>(cmd, args));

// ---- files ------------------------------------------------------------------------------------

export const fsTransfer = (args: FsTransferArgs) => send<FsTransferResult>("fs_transfer", { args });
/** The device of the file system that holds each local path, null where the back end cannot tell. */
export const fsDevices = (paths: readonly string[]) => call<(string | null)[]>("fs_devices_cmd", { paths });
export const templateList = () => call<TemplateList>("template_list_cmd");
export const templateCreate = (dir: string, name: string) => call<string>("template_create_cmd", { dir, name });
export const syncPreview = (args: SyncArgs) => call<SyncPlan>("sync_preview_cmd", { args });
export const syncApply = (args: SyncArgs) => call<SyncReport>("sync_apply_cmd", { args });
export const renameBatchPreview = (args: RenameBatchArgs) =>
  call<RenameBatchPreviewResult>("rename_batch_preview", { args });
export const renameBatchApply = (args: RenameBatchArgs) => call<RenameBatchApplyResult>("rename_batch_apply", { args });

// ---- shelf and sidebar groups -------------------------------------------------------------------

export const shelfAdd = (paths: readonly string[]) => call<AppState>("shelf_add_cmd", { paths });
export const shelfRemove = (paths: readonly string[]) => call<AppState>("shelf_remove_cmd", { paths });
export const shelfClear = () => call<AppState>("shelf_clear_cmd");
export const sideGroupAdd = (name: string) => call<AppState>("side_group_add_cmd", { name });
export const sideGroupRename = (id: string, name: string) => call<AppState>("side_group_rename_cmd", { id, name });
export const sideGroupRemove = (id: string) => call<AppState>("side_group_remove_cmd", { id });
export const sideGroupItemAdd = (id: string, path: string) => call<AppState>("side_group_item_add_cmd", { id, path });
export const sideGroupItemRemove = (id: string, path: string) =>
  call<AppState>("side_group_item_remove_cmd", { id, path });

// ---- views, colours, shortcuts ----------------------------------------------------------------

export const presetAdd = (name: string, preset: ViewPresetIn) => call<AppState>("preset_add_cmd", { name, preset });
export const presetRename = (id: string, name: string) => call<AppState>("preset_rename_cmd", { id, name });
export const presetRemove = (id: string) => call<AppState>("preset_remove_cmd", { id });
export const folderViewSet = (path: string, patch: FolderViewPatchIn) =>
  call<AppState>("folder_view_set_cmd", { path, patch });
export const colorAdd = (rule: ColorRuleIn) => call<AppState>("color_add_cmd", { rule });
export const colorUpdate = (id: string, rule: ColorRuleIn) => call<AppState>("color_update_cmd", { id, rule });
export const colorRemove = (id: string) => call<AppState>("color_remove_cmd", { id });
export const colorMove = (id: string, up: boolean) => call<AppState>("color_move_cmd", { id, up });
/** Sets the key combination of an action, or with null removes its override. */
export const shortcutsSet = (action: string, combo: string | null) =>
  call<AppState>("shortcuts_set_cmd", { action, combo });

// ---- quick launch -------------------------------------------------------------------------------

export const quickLaunchDetect = () => call<QlItem[]>("quick_launch_detect_cmd");
export const quickLaunchAdd = (entry: QlEntryIn) => call<AppState>("quick_launch_add_cmd", { entry });
export const quickLaunchUpdate = (id: string, entry: QlEntryIn) =>
  call<AppState>("quick_launch_update_cmd", { id, entry });
export const quickLaunchRemove = (id: string) => call<AppState>("quick_launch_remove_cmd", { id });
export const quickLaunchSetEnabled = (id: string, enabled: boolean) =>
  call<AppState>("quick_launch_set_enabled_cmd", { id, enabled });
export const quickLaunchOpen = (path: string, entryId: string) =>
  call<null>("quick_launch_open_cmd", { path, entryId });

// ---- remote connections -------------------------------------------------------------------------

/** Copies or moves one file between a local and a remote folder; resolves with its new path. */
export const remoteTransfer = (src: string, destDir: string, action: TransferAction) =>
  send<string>("remote_transfer_cmd", { src, destDir, action });
export const remoteConnAdd = (conn: RemoteConn) => call<RemoteConn[]>("remote_conn_add_cmd", { conn });
export const remoteConnUpdate = (id: string, conn: RemoteConn) =>
  call<RemoteConn[]>("remote_conn_update_cmd", { id, conn });
export const remoteConnRemove = (id: string) => call<RemoteConn[]>("remote_conn_remove_cmd", { id });
/** Tests a saved connection; resolves with the server key's fingerprint. */
export const remoteConnTest = (name: string, password: string | null) =>
  call<string>("remote_conn_test_cmd", { name, password });
export const remoteConnTestForm = (form: RemoteConnForm) => call<string>("remote_conn_test_form_cmd", { ...form });
export const remotePasswordSet = (connId: string, password: string) =>
  call<null>("remote_password_set_cmd", { connId, password });
export const remotePasswordDelete = (connId: string) => call<null>("remote_password_delete_cmd", { connId });

// ---- self-update --------------------------------------------------------------------------------

export const updateVersion = () => call<string>("update_version");
export const aboutLinks = () => call<AboutLinks>("about_links_cmd");

// ---- popup menu ---------------------------------------------------------------------------------

export const trayMenuItems = () => call<MenuItemDto[]>("tray_menu_items");
export const trayMenuAction = (action: string) => call<null>("tray_menu_action", { action });
export const resizeTrayMenu = (width: number, height: number) => call<null>("resize_tray_menu", { width, height });
