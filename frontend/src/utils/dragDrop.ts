// The page's own drags between panes and onto the shelf, and the guard that keeps drags from outside the page
// (files from the system) from being dropped on it: the browser would open them in its place.

/** Entries dragged from a pane, carried under `DRAG_TYPE` as JSON. */
export interface DragPayload {
  readonly paths: string[];
  readonly fromPath: string;
}

export const DRAG_TYPE = "application/x-cv-paths";

/** Whether a drag carries entries of a pane. */
export function carriesPaths(data: Pick<DataTransfer, "types"> | null): boolean {
  return !!data && Array.from(data.types).includes(DRAG_TYPE);
}

/** The payload of a pane's drag, or null when it is missing, unreadable or not of the expected shape. */
export function readDragPayload(data: Pick<DataTransfer, "getData">): DragPayload | null {
  try {
    const value: unknown = JSON.parse(data.getData(DRAG_TYPE));
    if (typeof value !== "object" || value === null) return null;
    const { paths, fromPath } = value as Record<string, unknown>;
    if (!Array.isArray(paths) || !paths.every((p) => typeof p === "string") || typeof fromPath !== "string")
      return null;
    return { paths, fromPath };
  } catch {
    return null;
  }
}

/** Refuses every drop that no pane took; returns the function that removes the guard. */
export function installForeignDropGuard(target: Window = window): () => void {
  const refuse = (e: DragEvent) => {
    if (e.defaultPrevented) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "none";
  };
  target.addEventListener("dragover", refuse);
  target.addEventListener("drop", refuse);
  return () => {
    target.removeEventListener("dragover", refuse);
    target.removeEventListener("drop", refuse);
  };
}
