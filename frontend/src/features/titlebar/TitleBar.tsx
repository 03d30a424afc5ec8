// The window's own title bar: a drag area with the product name and the window buttons.
import { CloseIcon, MaximizeIcon, MinimizeIcon, RestoreIcon } from "../../components/icons";
import { titleCaptions } from "../../i18n/fixedTexts";
import { DRAG_REGION_ATTR } from "../../api/window";

export interface TitleBarProps {
  readonly title: string;
  readonly lang: string;
  readonly onMinimize: () => void;
  readonly onMaximize?: () => void;
  readonly maximized?: boolean;
  readonly onClose: () => void;
}

const drag = { [DRAG_REGION_ATTR]: "" };

export function TitleBar({ title, lang, onMinimize, onMaximize, maximized = false, onClose }: TitleBarProps) {
  const captions = titleCaptions(lang);
  const toggle = maximized ? captions.restore : captions.maximize;
  return (
    <header className="zev-winheader" {...drag}>
      <span className="zev-winheader-brand" {...drag}>
        {title}
      </span>
      <div className="zev-winheader-controls">
        <button
          type="button"
          className="zev-winheader-btn"
          aria-label={captions.minimize}
          title={captions.minimize}
          onClick={onMinimize}
        >
          <MinimizeIcon />
        </button>
        {onMaximize && (
          <button type="button" className="zev-winheader-btn" aria-label={toggle} title={toggle} onClick={onMaximize}>
            {maximized ? <RestoreIcon /> : <MaximizeIcon />}
          </button>
        )}
        <button
          type="button"
          className="zev-winheader-btn zev-winheader-close"
          aria-label={captions.close}
          title={captions.close}
          onClick={onClose}
        >
          <CloseIcon />
        </button>
      </div>
    </header>
  );
}
