// The view settings a folder is shown with: the global preferences, overridden field by field
// by the stored view of the folder or of the nearest folder above it that sets that field.
import { folderAncestors, folderViewKey } from "./paths";

export interface ResolvedView {
  readonly viewMode: string;
  readonly sortBy: string;
  readonly sortDir: string;
  readonly groupBy: string;
}

const FIELDS = ["viewMode", "sortBy", "sortDir", "groupBy"] as const;
/** A folder's stored view: each field it sets. */
type StoredView = { readonly [F in (typeof FIELDS)[number]]?: string | null };

export function resolveFolderView(
  folderViews: Readonly<Record<string, StoredView>> | null | undefined,
  path: string,
  defaults: ResolvedView,
): ResolvedView {
  const result: Record<(typeof FIELDS)[number], string> = { ...defaults };
  if (!folderViews) return result;
  const byKey = new Map<string, StoredView>();
  for (const [key, view] of Object.entries(folderViews)) byKey.set(folderViewKey(key), view);
  const taken = new Set<string>();
  for (const ancestor of folderAncestors(path)) {
    const view = byKey.get(ancestor);
    if (!view) continue;
    for (const field of FIELDS) {
      const value = view[field];
      if (taken.has(field) || typeof value !== "string" || value === "") continue;
      result[field] = value;
      taken.add(field);
    }
  }
  return result;
}

/** The defaults of a pane's folder view: the preferences, with a view mode and a grouping always set. */
export function viewDefaults(prefs: {
  readonly viewMode?: string;
  readonly sortBy: string;
  readonly sortDir: string;
  readonly groupBy?: string;
}): ResolvedView {
  return {
    viewMode: prefs.viewMode || "details",
    sortBy: prefs.sortBy,
    sortDir: prefs.sortDir,
    groupBy: prefs.groupBy || "none",
  };
}
