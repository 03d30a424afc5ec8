// Places in the main window for views that are built separately: the sidebar, the settings page
// and the application dialogs. Each receives what the main window owns for it.

export { Sidebar, type SidebarProps } from "../features/sidebar/Sidebar";
export { AppDialogs, type AppDialogsProps } from "../features/dialogs/AppDialogs";
export { SettingsPage, type SettingsPageProps } from "../features/settings/SettingsPage";
