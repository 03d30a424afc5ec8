// Drags of the pane's entries, and drops of another pane's entries on this one.
import { useMemo, type DragEvent } from "react";
import { samePath } from "../../utils/paths";
import type { Entry } from "../../api/types";
import { carriesPaths, readDragPayload } from "../../utils/dragDrop";
import type { PaneModel } from "./paneModel";
import { DRAG_TYPE, type DragPayload } from "./types";

export interface PaneDragDrop {
  /** A drag of `entry` carries the selection when the entry is in it, else the entry alone. */
  dragStart(entry: Entry, e: DragEvent): void;
  onDragOver(e: DragEvent): void;
  onDrop(e: DragEvent): void;
}

export function usePaneDragDrop(
  model: PaneModel,
  paneId: number,
  onDropPaths: (destDir: string, payload: DragPayload, paneId: number) => void,
): PaneDragDrop {
  const dragStart = useMemo(
    () => (entry: Entry, e: DragEvent) => {
      const s = model.get();
      const paths = s.selection.includes(entry.path) ? [...s.selection] : [entry.path];
      const payload: DragPayload = { paths, fromPath: s.folder };
      e.dataTransfer.setData(DRAG_TYPE, JSON.stringify(payload));
      e.dataTransfer.effectAllowed = "copyMove";
    },
    [model],
  );
  return {
    dragStart,
    onDragOver: (e) => {
      if (!carriesPaths(e.dataTransfer)) return;
      e.preventDefault();
      e.stopPropagation();
    },
    onDrop: (e) => {
      if (!carriesPaths(e.dataTransfer)) return;
      e.preventDefault();
      e.stopPropagation();
      const payload = readDragPayload(e.dataTransfer);
      // Entries dropped back on the folder they came from stay where they are.
      if (!payload || model.refusesTransfers() || samePath(payload.fromPath, model.get().folder)) return;
      onDropPaths(model.derived().workingFolder, payload, paneId);
    },
  };
}
