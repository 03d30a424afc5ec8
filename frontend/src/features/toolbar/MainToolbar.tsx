// The main toolbar: a button for each toolbar action of the registry, and the current layout's name.
import type { MouseEvent, ReactNode } from "react";
import { TOOLBAR_ACTIONS } from "../../actions/registry";
import type { ToolbarAction } from "../../actions/types";
import { ColumnsIcon, EyeIcon, EyeOffIcon, GridIcon, LayoutIcon, ListIcon, SyncIcon } from "../../components/icons";
import type { MessageKey } from "../../i18n/messages";
import { translate } from "../../i18n/translate";
import { useWorkspace, useWorkspaceStore } from "../../stores/workspace";
import { paneCountOf } from "../../utils/layout";

interface Look {
  readonly labelKey: MessageKey;
  readonly pressed: boolean;
}

function CurrentLayoutIcon() {
  const layout = useWorkspace((s) => s.layout);
  return <LayoutIcon variant={paneCountOf(layout)} />;
}

const MODE_ICONS: Partial<Record<MessageKey, typeof ListIcon>> = {
  "view.icons": GridIcon,
  "view.columns": ColumnsIcon,
};

function ModeIcon({ labelKey }: { labelKey: MessageKey }) {
  const Icon = MODE_ICONS[labelKey] ?? ListIcon;
  return <Icon />;
}

/** Each button's picture, by action name, from what the button shows. */
const PICTURES: Readonly<Record<string, (look: Look) => ReactNode>> = {
  chooseLayout: () => <CurrentLayoutIcon />,
  toggleHidden: ({ pressed }) => (pressed ? <EyeIcon /> : <EyeOffIcon />),
  nextViewMode: ({ labelKey }) => <ModeIcon labelKey={labelKey} />,
  folderSync: () => <SyncIcon />,
};

function ToolbarButton({ action }: { action: ToolbarAction }) {
  const store = useWorkspaceStore();
  const labelKey = useWorkspace((s) => action.labelFor?.(s) ?? action.labelKey);
  const pressed = useWorkspace((s) => action.pressed?.(s));
  const text = translate(labelKey);
  const run = (e: MouseEvent<HTMLButtonElement>) => {
    // The click would reach the window's root, which closes the menu again.
    if (action.opensMenu) e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    action.run(store, { left: r.left, bottom: r.bottom });
  };
  return (
    <button
      type="button"
      className={pressed ? "tbtn on" : "tbtn"}
      title={text}
      aria-label={text}
      aria-pressed={pressed}
      onClick={run}
    >
      {PICTURES[action.name]?.({ labelKey, pressed: pressed === true })}
    </button>
  );
}

export function MainToolbar() {
  const layout = useWorkspace((s) => s.layout);
  return (
    <div className="toolbar">
      {TOOLBAR_ACTIONS.map((action) => (
        <ToolbarButton key={action.name} action={action} />
      ))}
      <span className="status-spacer" />
      <span className="layout-label">{translate(`layout.${layout}`)}</span>
    </div>
  );
}
