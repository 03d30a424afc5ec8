// One file pane: its toolbar, the list area with the view of its folder or the search hits,
// the notes and error card, and the pane foot. The state and its operations live in the pane
// model; the hooks beside this file tie it to the workspace, the keyboard and drags.
import { useLayoutEffect, useMemo, useRef } from "react";
import { SIGNS } from "../../i18n/fixedTexts";
import { useLanguage } from "../../stores/LanguageStore";
import { useWorkspace } from "../../stores/workspace";
import { BatchRenameDialog } from "./BatchRenameDialog";
import { DeleteConfirmDialog } from "./DeleteConfirmDialog";
import { PaneContent } from "./PaneContent";
import { paneKeyDown } from "./paneKeys";
import { PaneMenu } from "./PaneMenu";
import { PaneNotes } from "./PaneNotes";
import { PaneToolbar } from "./PaneToolbar";
import type { FilePaneProps } from "./types";
import { useListArea } from "./useListArea";
import { usePaneDragDrop } from "./usePaneDragDrop";
import { usePaneFocus } from "./usePaneFocus";
import { usePaneModel } from "./usePaneModel";
import { usePaneNavigation } from "./usePaneNavigation";
import { usePaneReports } from "./usePaneReports";
import { usePaneSelection } from "./usePaneSelection";
import { usePaneTypeAhead } from "./usePaneTypeAhead";
import { groupEntries } from "./views/groupEntries";

export function FilePane({ paneId, onDropPaths }: FilePaneProps) {
  const { workspace, model, state, prefs, derived } = usePaneModel(paneId);
  const { view, shown } = derived;
  const active = useWorkspace((s) => s.activePane === paneId);
  const colorRules = useWorkspace((s) => s.appState?.colorRules);
  const shortcuts = useWorkspace((s) => s.appState?.shortcuts);
  const lang = useLanguage();
  usePaneNavigation(model, state, view, prefs.showHidden);
  usePaneReports(workspace, model, paneId, state, derived);

  const groups = useMemo(() => groupEntries(shown, view.groupBy), [shown, view.groupBy]);
  const windowed = !state.search && view.viewMode !== "columns" && groups.length === 0;
  const paneRef = useRef<HTMLElement>(null);
  const focusPane = usePaneFocus(paneRef);
  // Back from the settings page, the pane that had the keyboard has it again.
  const onShow = useWorkspace((s) => s.page === "browser");
  useLayoutEffect(() => {
    if (onShow && workspace.takeFocusReturn(paneId)) focusPane();
  }, [workspace, paneId, focusPane, onShow]);
  const area = useListArea(model, state.scrollEpoch, windowed);
  const typeAhead = usePaneTypeAhead(model, shown, state.search !== null, view, area);
  const drag = usePaneDragDrop(model, paneId, onDropPaths);
  const { indexOf, selected, ops } = usePaneSelection(model, state, shown, drag.dragStart);
  const onKeyDown = paneKeyDown({
    model,
    keymap: prefs.keymap,
    shortcuts,
    shown,
    focusPane,
    listRef: area.listRef,
    typeAhead,
  });
  const empty =
    !state.loading &&
    state.folder !== "" &&
    !!state.listing &&
    view.viewMode !== "columns" &&
    !state.search &&
    shown.length === 0;

  return (
    <section
      ref={paneRef}
      className={active ? "pane active-pane" : "pane"}
      tabIndex={0}
      onClick={() => workspace.activate(paneId)}
      onFocus={() => workspace.paneFocused(paneId)}
      onKeyDown={onKeyDown}
      onDragOver={drag.onDragOver}
      onDrop={drag.onDrop}
    >
      <PaneToolbar model={model} state={state} focusPane={focusPane} />
      <div
        ref={area.listRef}
        className="listwrap"
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          model.openBackgroundMenu(e.clientX, e.clientY);
        }}
        onScroll={(e) => area.onScroll(e.currentTarget.scrollTop)}
      >
        <PaneContent
          {...{ model, state, derived, groups, area, selected, indexOf, ops, colorRules, lang }}
          columns={prefs.columns}
          onAdopt={workspace.adopt}
          onNote={workspace.note}
        />
        <PaneNotes model={model} state={state} empty={empty} />
      </div>
      <div className="pane-foot" data-active={active ? "1" : "0"}>
        <span className="pane-foot-path" title={state.folder}>
          {state.folder === "" ? SIGNS.absent : state.folder}
        </span>
      </div>
      {state.batch && (
        <BatchRenameDialog
          dir={derived.workingFolder}
          items={state.batch}
          onClose={() => model.closeBatch()}
          onApplied={(report) => model.batchApplied(report)}
        />
      )}
      {state.menu && (
        <PaneMenu
          x={state.menu.x}
          y={state.menu.y}
          items={state.menu.items}
          onChoose={(action) => {
            focusPane();
            model.chooseMenuItem(action);
          }}
          onClose={() => {
            model.closeMenu();
            focusPane();
          }}
        />
      )}
      <DeleteConfirmDialog
        paths={state.deleting}
        onCancel={() => model.cancelDelete()}
        onConfirm={() => void model.confirmDelete()}
      />
    </section>
  );
}
