// One file pane: its toolbar, the list area with the view of its folder or the search hits,
// the error card and the pane foot. The state and its operations live in the pane model.
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type DragEvent,
  type KeyboardEvent,
} from "react";
import type { Entry } from "../../api/types";
import { onFsChanged } from "../../api/events";
import { BackIcon, ForwardIcon, RefreshIcon, UpIcon } from "../../components/icons";
import { SIGNS } from "../../i18n/fixedTexts";
import { translate } from "../../i18n/translate";
import { matchColorRule } from "../../utils/colorRules";
import { errorText } from "../../utils/format";
import { baseName, folderViewKey, samePath } from "../../utils/paths";
import { actionForCombo, comboFromEvent, effectiveShortcuts, ignoresAppKeys, type ShortcutAction } from "../../utils/shortcuts";
import { folderViewSet } from "../../api/commands";
import { whenIdle } from "../../utils/idle";
import { PaneModel } from "./paneModel";
import { DeleteConfirmDialog } from "./DeleteConfirmDialog";
import { carriesPaths, readDragPayload } from "./dragDrop";
import { PaneMenu } from "./PaneMenu";
import { PathBar } from "./PathBar";
import { scrollTargetFor } from "./typeAhead";
import { DRAG_TYPE, type DragPayload, type FilePaneProps, type PaneApi, type PaneStats } from "./types";
import { nextSort, visibleColumns } from "./views/cells";
import { ColumnsView } from "./views/ColumnsView";
import { DetailsView } from "./views/DetailsView";
import { groupEntries } from "./views/groupEntries";
import { IconsView, tilesPerRow } from "./views/IconsView";
import { SearchResultsView } from "./views/SearchResultsView";
import type { ColorOf, IndexOf, ItemOps, RenameOps } from "./views/viewProps";
import { BatchRenameDialog } from "../tooldialogs/BatchRenameDialog";
import { useLanguage } from "../../stores/LanguageStore";
import { useWorkspace, useWorkspaceStore, type WorkspaceStore } from "../../stores/workspace";
import type { PaneEnv } from "./paneModel";

/** What the pane model reads of the workspace, in its latest form. */
function paneEnv(workspace: WorkspaceStore, paneId: number): PaneEnv {
  const s = workspace.get();
  return {
    prefs: s.prefs,
    folderViews: s.appState?.folderViews ?? NO_FOLDER_VIEWS,
    onNote: workspace.note,
    menus: {
      paneId,
      nativeShell: s.nativeShell,
      favorites: s.appState?.favorites ?? [],
      launchers: s.launchers.filter((l) => l.enabled && l.available).map(({ id, name, scope }) => ({ id, name, scope })),
      groups: s.appState?.sideGroups ?? [],
    },
  };
}

const NO_FOLDER_VIEWS: NonNullable<PaneEnv["folderViews"]> = {};

const DUALPANE_KEYS = new Set(["F5", "F6"]);

/** A key that type-ahead takes: one character other than a space, without Ctrl, Alt or Meta. */
function isTypeAheadKey(e: KeyboardEvent): boolean {
  return [...e.key].length === 1 && e.key !== " " && !e.ctrlKey && !e.altKey && !e.metaKey && !e.nativeEvent.isComposing;
}

export function FilePane(props: FilePaneProps) {
  const { paneId } = props;
  const workspace = useWorkspaceStore();
  const prefs = useWorkspace((s) => s.prefs);
  const lang = useLanguage();
  const active = useWorkspace((s) => s.activePane === paneId);
  const initialPath = useWorkspace((s) => s.panePaths[paneId] ?? "");
  // The view in force resolves through the folder views; a change of them draws the pane again.
  useWorkspace((s) => s.appState?.folderViews);
  const colorRules = useWorkspace((s) => s.appState?.colorRules);
  const shortcuts = useWorkspace((s) => s.appState?.shortcuts);
  const latest = useRef(props);
  latest.current = props;
  const model = useMemo(() => new PaneModel(() => paneEnv(workspace, paneId)), [workspace, paneId]);
  const state = useSyncExternalStore(model.subscribe, model.get, model.get);
  const d = model.derived();
  const { view, shown, workingFolder, workingListing } = d;

  const paneRef = useRef<HTMLElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // The list area's scroll position as drawn; a new scroll epoch starts at the top, so the first
  // drawing of a new folder already has its first rows.
  const [scroll, setScroll] = useState({ epoch: 0, top: 0 });
  const scrollTop = scroll.epoch === state.scrollEpoch ? scroll.top : 0;
  const setScrollTop = (top: number) => setScroll({ epoch: model.get().scrollEpoch, top });
  // Read before the new rows are committed, while the page's layout is still clean.
  const epochSeen = useRef(state.scrollEpoch);
  const topBeforeEpoch = useRef(0);
  if (epochSeen.current !== state.scrollEpoch) {
    epochSeen.current = state.scrollEpoch;
    topBeforeEpoch.current = listRef.current?.scrollTop ?? 0;
  }
  const [size, setSize] = useState({ width: 0, height: 0 });

  // ---- following the main window ----

  useEffect(() => {
    if (initialPath !== "" && initialPath !== model.get().folder) model.navigate(initialPath);
  }, [initialPath, model]);

  useEffect(() => {
    if (state.folder !== "") workspace.setPanePath(paneId, state.folder);
  }, [state.folder, paneId, workspace]);

  // A change of hidden items or of the sort of the folder on show lists it again quietly.
  const sortKey = `${prefs.showHidden}|${view.sortBy}|${view.sortDir}`;
  const lastSort = useRef<{ folder: string; key: string } | null>(null);
  useEffect(() => {
    const before = lastSort.current;
    lastSort.current = { folder: state.folder, key: sortKey };
    if (before && state.folder !== "" && before.folder === state.folder && before.key !== sortKey) model.reloadQuiet();
  }, [sortKey, state.folder, model]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    onFsChanged((path) => {
      const folder = model.get().folder;
      if (folder !== "" && typeof path === "string" && folderViewKey(path) === folderViewKey(folder)) {
        model.reloadQuiet();
      }
    }).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      (err) => console.error("fs-changed listen failed", err),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [model]);

  const api = useMemo<PaneApi>(
    () => ({
      navigate: (path) => model.navigate(path),
      openPlace: (path) => void model.openPlace(path),
      refresh: () => model.refresh(),
      getCwd: () => model.derived().workingFolder,
      getSelectedPaths: () => [...model.get().selection],
      paste: () => void model.paste(),
    }),
    [model],
  );
  useEffect(() => {
    workspace.registerPane(paneId, api);
    return () => workspace.registerPane(paneId, null);
  }, [workspace, paneId, api]);

  const stats: PaneStats = {
    paneId,
    path: workingFolder,
    total: workingListing?.total ?? 0,
    shown: shown.length,
    selectedCount: state.selection.length,
    selectedName: state.selection.length === 1 ? baseName(state.selection[0]) : "",
    readMs: workingListing?.readMs ?? 0,
  };
  const statsKey = JSON.stringify(stats);
  useEffect(() => {
    workspace.setStats(JSON.parse(statsKey) as PaneStats);
  }, [workspace, statsKey]);

  // Type-ahead by pinyin: the index follows the shown entries, built once the pane is drawn
  // (or by the first typed key, whichever comes first).
  useEffect(() => whenIdle(() => void model.indexShown(shown)), [model, shown]);

  // ---- the list area's scroll position and size ----

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    setSize({ width: el.clientWidth, height: el.clientHeight });
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setSize({ width: el.clientWidth, height: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Setting the position lays the page out at once; a list already at the top is left alone.
  useLayoutEffect(() => {
    if (listRef.current && topBeforeEpoch.current !== 0) listRef.current.scrollTop = 0;
    topBeforeEpoch.current = 0;
  }, [state.scrollEpoch]);

  const scrollTo = (top: number) => {
    if (listRef.current) listRef.current.scrollTop = top;
    setScrollTop(top);
  };

  // ---- derived drawing data ----

  // Windowed views know their rows' positions; the map is built only when a view asks.
  const indexOf = useMemo<IndexOf>(() => {
    let positions: Map<string, number> | null = null;
    return (path) => {
      positions ??= new Map(shown.map((e, i) => [e.path, i]));
      return positions.get(path) ?? -1;
    };
  }, [shown]);
  const selected = useMemo(() => new Set(state.selection), [state.selection]);
  const groups = useMemo(() => groupEntries(shown, view.groupBy), [shown, view.groupBy]);
  // Only the windowed views draw by scroll position; the others need no render per scroll event.
  const windowed = !state.search && view.viewMode !== "columns" && groups.length === 0;
  useLayoutEffect(() => {
    if (windowed && listRef.current) setScrollTop(listRef.current.scrollTop);
  }, [windowed]);

  const columns = useMemo(() => visibleColumns(prefs.columns), [prefs.columns]);
  // Names are matched when first drawn, once per entry and set of rules; a search hit is an
  // entry of its own, so it never takes the colour of the listed entry with its path.
  const rules = colorRules;
  const colorOf = useMemo<ColorOf>(() => {
    const colors = new WeakMap<Entry, string | null>();
    return (entry) => {
      let color = colors.get(entry);
      if (color === undefined) {
        color = matchColorRule(entry, rules) ?? null;
        colors.set(entry, color);
      }
      return color;
    };
  }, [rules]);

  const ops = useMemo<ItemOps>(
    () => ({
      select: (entry, index, e) => model.select(entry.path, index, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }),
      open: (entry) => void model.open(entry),
      menu: (entry, index, e) => {
        e.preventDefault();
        e.stopPropagation();
        model.openEntryMenu(entry, index, e.clientX, e.clientY);
      },
      dragStart: (entry, e) => {
        const s = model.get();
        const paths = s.selection.includes(entry.path) ? [...s.selection] : [entry.path];
        const payload: DragPayload = { paths, fromPath: s.folder };
        e.dataTransfer.setData(DRAG_TYPE, JSON.stringify(payload));
        e.dataTransfer.effectAllowed = "copyMove";
      },
    }),
    [model],
  );

  const renameOps = useMemo(
    () => ({
      change: (text: string) => model.setRenameText(text),
      commit: () => void model.commitRename(),
      cancel: () => model.cancelRename(),
    }),
    [model],
  );
  const rename: RenameOps = { ...renameOps, path: state.rename?.path ?? null, text: state.rename?.text ?? "" };

  const onSort = (key: string) => {
    const folder = model.get().folder;
    if (folder === "") return;
    const next = nextSort(key, view.sortBy, view.sortDir);
    folderViewSet(folder, { viewMode: null, sortBy: next.sortBy, sortDir: next.sortDir, groupBy: null }).then(
      (appState) => workspace.adopt(appState),
      () => {},
    );
  };

  // ---- keyboard ----

  const runAction = (action: ShortcutAction) => {
    switch (action) {
      case "rename":
        return model.renameSelection();
      case "refresh":
        return model.refresh();
      case "goUp":
        return void model.goUp();
      case "copy":
        return model.copyToClipboard("copy");
      case "cut":
        return model.copyToClipboard("cut");
      case "paste":
        return void model.paste();
      case "selectAll":
        return model.selectAll();
    }
  };

  const scrollToSelected = (index: number) => {
    if (view.viewMode === "columns") return;
    const mode = view.viewMode === "icons" ? "icons" : "details";
    const target = scrollTargetFor(index, mode, tilesPerRow(size.width), size.height, listRef.current?.scrollTop ?? scrollTop);
    if (target !== null) scrollTo(target);
    // Group headers and the grid's margin shift items from where the arithmetic puts them;
    // once drawn, the selected item is measured and brought fully into view.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const area = listRef.current;
        const item = area?.querySelector<HTMLElement>(".row.sel, .tile.sel");
        if (!area || !item) return;
        const a = area.getBoundingClientRect();
        const r = item.getBoundingClientRect();
        const head = area.querySelector("thead")?.getBoundingClientRect().height ?? 0;
        if (r.top < a.top + head) scrollTo(area.scrollTop - (a.top + head - r.top));
        else if (r.bottom > a.bottom) scrollTo(area.scrollTop + (r.bottom - a.bottom));
      }),
    );
  };

  // The menu key (or Shift+F10) opens the menu of the current entry, else of the background.
  const openMenuByKey = () => {
    const area = listRef.current;
    if (!area) return;
    const s = model.get();
    const index = s.anchor >= 0 && s.anchor < shown.length && s.selection.includes(shown[s.anchor].path)
      ? s.anchor
      : shown.findIndex((entry) => s.selection.includes(entry.path));
    const item = area.querySelector<HTMLElement>(".row.sel, .tile.sel, .col-item.sel");
    const box = (item ?? area).getBoundingClientRect();
    if (index >= 0 && !s.search) model.openEntryMenu(shown[index], index, box.left + 24, item ? box.bottom : box.top + 8);
    else model.openBackgroundMenu(box.left + 24, box.top + 8);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (ignoresAppKeys(e)) return;
    if (e.key === "Escape") {
      model.escape();
      paneRef.current?.focus();
      return;
    }
    const combo = comboFromEvent(e);
    if (combo !== null && prefs.keymap === "dualpane" && DUALPANE_KEYS.has(combo)) return;
    const action = combo === null ? null : actionForCombo(effectiveShortcuts(shortcuts), combo);
    if (action) {
      e.preventDefault();
      e.stopPropagation();
      runAction(action);
      return;
    }
    // With select-all bound to another key, the browser's own would select the page's text.
    if (combo === "Ctrl+A") {
      e.preventDefault();
      return;
    }
    if (combo === "Shift+F10" || e.key === "ContextMenu") {
      e.preventDefault();
      e.stopPropagation();
      openMenuByKey();
      return;
    }
    if (isTypeAheadKey(e) && !state.search && shown.length > 0) {
      const index = model.typeAhead(e.key, performance.now());
      if (index === null) return;
      e.preventDefault();
      e.stopPropagation();
      scrollToSelected(index);
    }
  };

  // ---- drops from other panes ----

  const onDragOver = (e: DragEvent) => {
    if (!carriesPaths(e.dataTransfer)) return;
    e.preventDefault();
    e.stopPropagation();
  };
  const onDrop = (e: DragEvent) => {
    if (!carriesPaths(e.dataTransfer)) return;
    e.preventDefault();
    e.stopPropagation();
    const payload = readDragPayload(e.dataTransfer);
    const s = model.get();
    if (!payload || samePath(payload.fromPath, s.folder)) return;
    latest.current.onDropPaths(model.derived().workingFolder, payload, paneId);
  };

  // ---- drawing ----

  const filterText = state.filter.trim();
  let content = null;
  if (state.loading) {
    content = <div className="loading">{SIGNS.loading}</div>;
  } else if (state.folder === "") {
    content = <div className="empty">{translate("pane.empty")}</div>;
  } else if (state.search) {
    content = <SearchResultsView search={state.search} indexOf={indexOf} selected={selected} colorOf={colorOf} ops={ops} />;
  } else if (view.viewMode === "columns") {
    content = (
      <ColumnsView
        trail={d.trail}
        listingOf={(folder) => model.columnListing(folder)}
        selected={selected}
        colorOf={colorOf}
        indexOf={indexOf}
        onOpenColumn={(column, entry) => model.openColumn(column, entry.path)}
        onSelectFile={(entry) => model.selectColumnFile(entry.path)}
        onCutTrail={(column) => model.cutTrail(column)}
        ops={ops}
        rename={rename}
      />
    );
  } else if (view.viewMode === "icons") {
    content = (
      <IconsView
        entries={shown}
        groups={groups}
        collapsed={state.collapsed}
        onToggleGroup={(key) => model.toggleGroup(key)}
        indexOf={indexOf}
        selected={selected}
        colorOf={colorOf}
        scrollTop={scrollTop}
        viewportWidth={size.width}
        viewportHeight={size.height}
        ops={ops}
        rename={rename}
      />
    );
  } else {
    content = (
      <DetailsView
        entries={shown}
        groups={groups}
        collapsed={state.collapsed}
        onToggleGroup={(key) => model.toggleGroup(key)}
        indexOf={indexOf}
        selected={selected}
        colorOf={colorOf}
        columns={columns}
        lang={lang}
        sortBy={view.sortBy}
        sortDir={view.sortDir}
        onSort={onSort}
        scrollTop={scrollTop}
        viewportHeight={size.height}
        ops={ops}
        rename={rename}
      />
    );
  }
  const showEmptyNote =
    !state.loading && state.folder !== "" && state.listing && view.viewMode !== "columns" && !state.search && shown.length === 0;
  const search = state.search;

  return (
    <section
      ref={paneRef}
      className={active ? "pane active-pane" : "pane"}
      tabIndex={0}
      onClick={() => workspace.activate(paneId)}
      onKeyDown={onKeyDown}
      onDragOver={onDragOver}
      onDrop={onDrop}
    >
      <div className="pane-toolbar">
        <button type="button" className="tbtn" title={translate("nav.back")} aria-label={translate("nav.back")}
          disabled={state.back.length === 0} onClick={() => model.back()}>
          <BackIcon />
        </button>
        <button type="button" className="tbtn" title={translate("nav.forward")} aria-label={translate("nav.forward")}
          disabled={state.forward.length === 0} onClick={() => model.forward()}>
          <ForwardIcon />
        </button>
        <button type="button" className="tbtn" title={translate("nav.up")} aria-label={translate("nav.up")}
          onClick={() => void model.goUp()}>
          <UpIcon />
        </button>
        <button type="button" className="tbtn" title={translate("nav.refresh")} aria-label={translate("nav.refresh")}
          onClick={() => model.refresh()}>
          <RefreshIcon />
        </button>
        <PathBar
          path={state.folder}
          editing={state.editingPath}
          onEditingChange={(editing) => model.setEditingPath(editing)}
          onNavigate={(path) => model.navigate(path)}
          onDone={() => paneRef.current?.focus()}
        />
        <input
          type="search"
          className="filter-input"
          placeholder={translate("filter.placeholder")}
          title={translate("search.hint")}
          value={state.filter}
          spellCheck={false}
          onChange={(e) => model.setFilter(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void model.search(state.filter);
            } else if (e.key === "Escape") {
              // The search field would empty itself; Escape only ends the search here.
              e.preventDefault();
              model.clearSearch();
            }
          }}
        />
      </div>
      <div
        ref={listRef}
        className="listwrap"
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          model.openBackgroundMenu(e.clientX, e.clientY);
        }}
        onScroll={(e) => {
          if (windowed) setScrollTop(e.currentTarget.scrollTop);
        }}
      >
        {content}
        {showEmptyNote && (
          <div className="empty">
            {filterText !== "" ? translate("empty.filter", { filter: filterText }) : translate("empty.dir")}
          </div>
        )}
        {state.listing?.truncated && (
          <div className="trunc-note">{translate("status.truncated", { count: state.listing.entries.length })}</div>
        )}
        {search && (
          <div className="trunc-note">
            {translate("search.matches", { query: search.query, count: search.result.hits.length }) +
              (search.result.truncated
                ? ` · ${translate("status.truncated", { count: search.result.hits.length })}`
                : "")}
          </div>
        )}
        {state.error && (
          <div className="error-card" role="alert">
            <div className="error-title">{translate("err.title")}</div>
            <div className="error-text">{errorText(state.error.code, state.error.message)}</div>
            {state.error.path !== "" && <div className="error-path">{state.error.path}</div>}
            <div className="error-actions">
              <button type="button" className="btn" onClick={() => model.dismissError()}>
                {translate("err.dismiss")}
              </button>
            </div>
          </div>
        )}
      </div>
      <div className="pane-foot" data-active={active ? "1" : "0"}>
        <span className="pane-foot-path" title={state.folder}>
          {state.folder === "" ? SIGNS.absent : state.folder}
        </span>
      </div>
      {state.batch && (
        <BatchRenameDialog
          dir={workingFolder}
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
            paneRef.current?.focus();
            model.chooseMenuItem(action);
          }}
          onClose={() => {
            model.closeMenu();
            paneRef.current?.focus();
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
