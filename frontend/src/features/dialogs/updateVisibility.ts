// When the update dialog shows, and how putting it off is remembered.
import type { UpdateState } from "../../stores/UpdateMonitor";

const SHOWN_PHASES = new Set(["available", "downloading", "ready"]);

/** Whether the dialog is open for `state` and the put-off flag. */
export function updateDialogOpen(state: UpdateState | null, dismissed: boolean): boolean {
  return state !== null && !dismissed && SHOWN_PHASES.has(state.phase);
}

/** Whether `state` offers a version other than the one put off, which opens the dialog again. */
export function offersNewVersion(state: UpdateState | null, dismissedVersion: string | null): boolean {
  return state?.phase === "available" && !!state.version && state.version !== dismissedVersion;
}

/** The put-off record after the dialog closed: the offered version, when there is one. */
export function dismissal(
  state: UpdateState | null,
  dismissedVersion: string | null,
): { updateDismissed: true; dismissedVersion: string | null } {
  return { updateDismissed: true, dismissedVersion: state?.version || dismissedVersion };
}
