// The view-mode button cycles the view of the folder on show.

const CYCLE: Readonly<Record<string, string>> = { details: "icons", icons: "columns" };

/** The mode after `mode`: icons after details, columns after icons, details after anything else. */
export function nextViewMode(mode: string): string {
  return CYCLE[mode] ?? "details";
}
