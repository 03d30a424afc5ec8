// The menu of the four pane layouts, under the layout button.
import { LayoutIcon } from "../../components/icons";
import { translate } from "../../i18n/translate";
import { LAYOUTS, type LayoutName } from "../../utils/layout";

export interface LayoutMenuProps {
  readonly at: { readonly x: number; readonly y: number };
  readonly layout: LayoutName;
  readonly onChoose: (layout: LayoutName) => void;
}

export function LayoutMenu({ at, layout, onChoose }: LayoutMenuProps) {
  return (
    <div
      className="ctxmenu layout-menu"
      role="menu"
      style={{ position: "fixed", left: at.x, top: at.y }}
      onClick={(e) => e.stopPropagation()}
    >
      {LAYOUTS.map(({ name, panes }) => (
        <button
          key={name}
          type="button"
          role="menuitem"
          className={name === layout ? "ctx-item active" : "ctx-item"}
          onClick={() => onChoose(name)}
        >
          <LayoutIcon variant={panes} /> {translate(`layout.${name}`)}
        </button>
      ))}
    </div>
  );
}
