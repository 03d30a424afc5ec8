// The pane's own toolbar: back, forward, up, refresh, the path bar and the filter field.
import type { ReactNode } from "react";
import { BackIcon, ForwardIcon, RefreshIcon, UpIcon } from "../../components/icons";
import { translate } from "../../i18n/translate";
import type { PaneModel, PaneState } from "./paneModel";
import { PathBar } from "./PathBar";

interface NavButtonProps {
  readonly text: string;
  readonly disabled?: boolean;
  readonly onClick: () => void;
  readonly children: ReactNode;
}

function NavButton({ text, disabled, onClick, children }: NavButtonProps) {
  return (
    <button type="button" className="tbtn" title={text} aria-label={text} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export function PaneToolbar({
  model,
  state,
  focusPane,
}: {
  model: PaneModel;
  state: PaneState;
  focusPane: () => void;
}) {
  return (
    <div className="pane-toolbar">
      <NavButton text={translate("nav.back")} disabled={state.back.length === 0} onClick={() => model.back()}>
        <BackIcon />
      </NavButton>
      <NavButton text={translate("nav.forward")} disabled={state.forward.length === 0} onClick={() => model.forward()}>
        <ForwardIcon />
      </NavButton>
      <NavButton text={translate("nav.up")} onClick={() => void model.goUp()}>
        <UpIcon />
      </NavButton>
      <NavButton text={translate("nav.refresh")} onClick={() => model.refresh()}>
        <RefreshIcon />
      </NavButton>
      <PathBar
        path={state.folder}
        editing={state.editingPath}
        onEditingChange={(editing) => model.setEditingPath(editing)}
        onNavigate={(path) => model.navigate(path)}
        onDone={focusPane}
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
  );
}
