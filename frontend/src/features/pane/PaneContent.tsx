// The list area's view of the pane: loading, no folder, search hits, or the folder in the
// columns, icons or details view.
import { useMemo } from "react";
import type { AppState, Entry, SortKey } from "../../api/types";
import { folderViewSet } from "../../api/commands";
import { SIGNS } from "../../i18n/fixedTexts";
import { translate } from "../../i18n/translate";
import { failureText } from "../../utils/format";
import { matchColorRule, type ColorRule } from "../../utils/colorRules";
import type { PaneDerived, PaneModel, PaneState } from "./paneModel";
import type { ListArea } from "./useListArea";
import { nextSort, visibleColumns } from "./views/cells";
import { ColumnsView } from "./views/ColumnsView";
import { DetailsView } from "./views/DetailsView";
import type { Group } from "./views/groupEntries";
import { IconsView } from "./views/IconsView";
import { SearchResultsView } from "./views/SearchResultsView";
import type { ColorOf, IndexOf, ItemOps, RenameOps } from "./views/viewProps";

export interface PaneContentProps {
  readonly model: PaneModel;
  readonly state: PaneState;
  readonly derived: PaneDerived;
  readonly groups: readonly Group<Entry>[];
  readonly area: Pick<ListArea, "scrollTop" | "size">;
  readonly selected: ReadonlySet<string>;
  readonly indexOf: IndexOf;
  readonly ops: ItemOps;
  readonly columns: readonly string[];
  readonly colorRules: readonly ColorRule[] | undefined;
  readonly lang: string;
  readonly onAdopt: (state: AppState) => void;
  readonly onNote: (text: string) => void;
}

export function PaneContent(props: PaneContentProps) {
  const { model, state, derived, groups, area, selected, indexOf, ops } = props;
  const { view, shown } = derived;
  const columns = useMemo(() => visibleColumns(props.columns), [props.columns]);
  // Names are matched when first drawn, once per entry and set of rules; a search hit is an
  // entry of its own, so it never takes the colour of the listed entry with its path.
  const rules = props.colorRules;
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
  const renameOps = useMemo(
    () => ({
      change: (text: string) => model.setRenameText(text),
      commit: () => void model.commitRename(),
      cancel: () => model.cancelRename(),
    }),
    [model],
  );
  const rename: RenameOps = { ...renameOps, path: state.rename?.path ?? null, text: state.rename?.text ?? "" };

  const onSort = (key: SortKey) => {
    const folder = model.get().folder;
    if (folder === "") return;
    const next = nextSort(key, view.sortBy, view.sortDir);
    folderViewSet(folder, { viewMode: null, sortBy: next.sortBy, sortDir: next.sortDir, groupBy: null }).then(
      props.onAdopt,
      (e) => props.onNote(failureText(e)),
    );
  };

  if (state.loading) return <div className="loading">{SIGNS.loading}</div>;
  if (state.folder === "") return <div className="empty">{translate("pane.empty")}</div>;
  const items = { indexOf, selected, colorOf, ops };
  const width = { viewportWidth: area.size.width, outerWidth: area.size.outerWidth };
  if (state.search) return <SearchResultsView search={state.search} lang={props.lang} {...width} {...items} />;
  if (view.viewMode === "columns") {
    return (
      <ColumnsView
        trail={derived.trail}
        listingOf={(folder) => model.columnListing(folder)}
        onOpenColumn={(column, entry) => model.openColumn(column, entry.path)}
        onSelectFile={(entry) => model.selectColumnFile(entry.path)}
        onCutTrail={(column) => model.cutTrail(column)}
        rename={rename}
        {...items}
      />
    );
  }
  const list = {
    entries: shown,
    groups,
    collapsed: state.collapsed,
    onToggleGroup: (key: string) => model.toggleGroup(key),
    scrollTop: area.scrollTop,
    viewportHeight: area.size.height,
    rename,
    ...items,
  };
  if (view.viewMode === "icons") return <IconsView viewportWidth={area.size.width} {...list} />;
  return (
    <DetailsView
      columns={columns}
      {...width}
      lang={props.lang}
      sortBy={view.sortBy}
      sortDir={view.sortDir}
      onSort={onSort}
      {...list}
    />
  );
}
