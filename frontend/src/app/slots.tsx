// Places in the main window for views that are built separately: the sidebar, the settings page
// and the application dialogs. Each receives what the main window owns for it; the settings page
// draws nothing yet.
import type { AppState, ViewPrefs } from "../api/types";

export { Sidebar, type SidebarProps } from "../features/sidebar/Sidebar";
export { AppDialogs, type AppDialogsProps } from "../features/dialogs/AppDialogs";

export interface SettingsPageProps {
  readonly prefs: ViewPrefs;
  readonly onPrefs: (patch: Partial<ViewPrefs>) => void;
  readonly onBack: () => void;
  readonly state: AppState | null;
  readonly onState: (state: AppState) => void;
  readonly version: string;
}

export function SettingsPage(_props: SettingsPageProps) {
  return null;
}
