// The drag data that panes carry between each other and onto the shelf.
import { DRAG_TYPE, type DragPayload } from "./types";

/** Whether a drag carries entries of a pane. */
export function carriesPaths(data: Pick<DataTransfer, "types">): boolean {
  return Array.from(data.types).includes(DRAG_TYPE);
}

/** The payload of a drop, or null when it is unreadable or not of the expected shape. */
export function readDragPayload(data: Pick<DataTransfer, "getData">): DragPayload | null {
  try {
    const value: unknown = JSON.parse(data.getData(DRAG_TYPE));
    if (typeof value !== "object" || value === null) return null;
    const { paths, fromPath } = value as Record<string, unknown>;
    if (!Array.isArray(paths) || !paths.every((p) => typeof p === "string") || typeof fromPath !== "string") return null;
    return { paths, fromPath };
  } catch {
    return null;
  }
}
