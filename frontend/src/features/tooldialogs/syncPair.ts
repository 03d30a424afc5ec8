// The folders a new sync dialog starts from.

/**
 * Left: the active pane's folder, else the first pane folder that is set. Right: the first folder
 * of another pane that is set and differs from left (exact text), else empty.
 */
export function syncPairFor(panePaths: readonly string[], active: number): { left: string; right: string } {
  const activePath = panePaths[active] ?? "";
  const left = activePath !== "" ? activePath : (panePaths.find((p) => p !== "") ?? "");
  const right = panePaths.find((p, i) => i !== active && p !== "" && p !== left) ?? "";
  return { left, right };
}
