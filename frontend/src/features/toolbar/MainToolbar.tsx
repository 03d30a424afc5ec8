// The main toolbar: layout, hidden items, view mode, folder sync and the current layout's name.
import type { MouseEvent } from "react";
import { ColumnsIcon, EyeIcon, EyeOffIcon, GridIcon, LayoutIcon, ListIcon, SyncIcon } from "../../components/icons";
import { translate } from "../../i18n/translate";
import { paneCountOf, type LayoutName } from "../../utils/layout";

export interface MainToolbarProps {
  readonly layout: LayoutName;
  readonly showHidden: boolean;
  /** The view mode of the active pane's folder. */
  readonly viewMode: string;
  /** Toggles the layout menu at the position under the button. */
  readonly onLayoutMenu: (at: { x: number; y: number }) => void;
  readonly onToggleHidden: () => void;
  readonly onNextViewMode: () => void;
  readonly onSync: () => void;
}

const MODE_PICTURES = {
  details: { Icon: ListIcon, key: "view.details" },
  icons: { Icon: GridIcon, key: "view.icons" },
  columns: { Icon: ColumnsIcon, key: "view.columns" },
} as const;

export function MainToolbar(props: MainToolbarProps) {
  const mode = MODE_PICTURES[props.viewMode as keyof typeof MODE_PICTURES] ?? MODE_PICTURES.details;
  const openMenu = (e: MouseEvent<HTMLButtonElement>) => {
    // The click would reach the window's root, which closes the menu again.
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    props.onLayoutMenu({ x: r.left, y: r.bottom + 4 });
  };
  const label = (text: string) => ({ title: text, "aria-label": text });
  return (
    <div className="toolbar">
      <button type="button" className="tbtn" {...label(translate("layout.pick"))} onClick={openMenu}>
        <LayoutIcon variant={paneCountOf(props.layout)} />
      </button>
      <button
        type="button"
        className={props.showHidden ? "tbtn on" : "tbtn"}
        {...label(translate("view.hidden"))}
        aria-pressed={props.showHidden}
        onClick={props.onToggleHidden}
      >
        {props.showHidden ? <EyeIcon /> : <EyeOffIcon />}
      </button>
      <button type="button" className="tbtn" {...label(translate(mode.key))} onClick={props.onNextViewMode}>
        <mode.Icon />
      </button>
      <button type="button" className="tbtn" {...label(translate("sync.title"))} onClick={props.onSync}>
        <SyncIcon />
      </button>
      <span className="status-spacer" />
      <span className="layout-label">{translate(`layout.${props.layout}`)}</span>
    </div>
  );
}
