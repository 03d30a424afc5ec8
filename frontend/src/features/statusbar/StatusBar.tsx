// The status bar: counts and selection of the active pane, the in-app clipboard, the read time,
// the update status, the last note and the activity log.
import { ClipboardIcon, LedgerIcon, RefreshIcon } from "../../components/icons";
import { SIGNS } from "../../i18n/fixedTexts";
import { translate } from "../../i18n/translate";
import { useClipboard } from "../../stores/ClipboardStore";
import type { UpdateState } from "../../stores/UpdateMonitor";
import { updateStatusText } from "../../utils/format";
import type { PaneStats } from "../../stores/workspace";

export interface StatusBarProps {
  readonly stats: PaneStats | undefined;
  readonly update: UpdateState | null;
  /** Whether the update dialog was put off. */
  readonly updateDismissed: boolean;
  readonly note: string;
  readonly onUpdate: () => void;
  readonly onLedger: () => void;
}

/** Whether the status bar offers the update: after the dialog was put off, or on an error. */
export function showsUpdateButton(update: UpdateState | null, dismissed: boolean): boolean {
  if (!update || update.phase === "idle") return false;
  return dismissed || update.phase === "error";
}

export function StatusBar({ stats, update, updateDismissed, note, onUpdate, onLedger }: StatusBarProps) {
  const clip = useClipboard();
  const mode = translate(clip.mode === "cut" ? "clip.mode.cut" : "clip.mode.copy");
  return (
    <footer className="statusbar">
      <span>{stats && stats.path !== "" ? translate("status.items", { count: stats.shown }) : SIGNS.absent}</span>
      {stats && stats.selectedCount === 1 && (
        <span className="status-sel">{translate("status.selected", { name: stats.selectedName })}</span>
      )}
      {stats && stats.selectedCount > 1 && (
        <span className="status-sel">{translate("sel.count", { count: stats.selectedCount })}</span>
      )}
      {clip.items.length > 0 && (
        <span className="clip-indicator" title={translate("clip.paste")}>
          <ClipboardIcon /> {translate("clip.indicator", { count: clip.items.length, mode })}
        </span>
      )}
      {stats && stats.readMs > 0 && (
        <span className="status-ms">{translate("status.readMs", { ms: stats.readMs })}</span>
      )}
      <span className="status-spacer" />
      {showsUpdateButton(update, updateDismissed) && (
        <button type="button" className="status-btn" title={translate("update.check")} onClick={onUpdate}>
          <RefreshIcon /> {updateStatusText(update)}
        </button>
      )}
      {note !== "" && <span className="status-note">{note}</span>}
      <button type="button" className="status-btn" title={translate("menu.ledger")} onClick={onLedger}>
        <LedgerIcon /> {translate("menu.ledger")}
      </button>
    </footer>
  );
}
