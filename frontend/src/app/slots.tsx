// Places in the main window for views that are built separately: the sidebar, the settings page
// and the application dialogs. Each receives what the main window owns for it and draws nothing
// yet.
import type { AppState, DriveInfo } from "../api/types";
import type { DialogState } from "./dialogState";

export interface SidebarProps {
  readonly drives: readonly DriveInfo[];
  readonly state: AppState | null;
  /** The folder of the active pane. */
  readonly activePath: string;
  readonly onNavigate: (path: string) => void;
  readonly onSettings: () => void;
  readonly onState: (state: AppState) => void;
  readonly onNote: (text: string) => void;
  readonly onDialogs: (patch: Partial<DialogState>) => void;
}

export function Sidebar(_props: SidebarProps) {
  return null;
}

export { SettingsPage, type SettingsPageProps } from "../features/settings/SettingsPage";

export interface AppDialogsProps {
  readonly dialogs: DialogState;
  readonly onDialogs: (patch: Partial<DialogState>) => void;
  readonly state: AppState | null;
  readonly onState: (state: AppState) => void;
  readonly onNote: (text: string) => void;
  /** After a folder synchronisation: closes the dialog, notes the counts, refreshes both folders. */
  readonly onSyncApplied: (report: { done: number; failed: number }, left: string, right: string) => void;
  /** After a file was made from a template (`name` is the template's). */
  readonly onTemplateCreated: (path: string, name: string) => void;
}

export function AppDialogs(_props: AppDialogsProps) {
  return null;
}
