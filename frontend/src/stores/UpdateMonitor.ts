// The page's copy of the update state: adopted from "update-state" events and, while a download
// runs, from polling, since the back end sends no event for progress.
import { useEffect, useSyncExternalStore } from "react";
import type { UpdateCheckResult, UpdateState } from "../api/types";
import type { UpdateBackend } from "../api/update";
import { failureOf } from "../utils/failure";

export type { UpdateCheckResult, UpdatePhase, UpdateState } from "../api/types";

/** What the monitor shows: the last state (null before the first), whether a check runs, and
 * why the last install failed while the state still says "ready". */
export interface UpdateSnapshot {
  readonly state: UpdateState | null;
  readonly checking: boolean;
  readonly installError: string | null;
}

export const POLL_MS = 400;

// Phases after which a download has ended; polling stops on them even when no event arrives.
const DOWNLOAD_ENDED = new Set(["ready", "error"]);

export class UpdateMonitor {
  private snap: UpdateSnapshot = { state: null, checking: false, installError: null };
  private readonly listeners = new Set<() => void>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private unlisten: (() => void) | null = null;
  private generation = 0;
  // Events adopted so far: an answer asked for before the latest event is older than it.
  private events = 0;

  constructor(private readonly backend: UpdateBackend) {}

  get state(): UpdateState | null {
    return this.snap.state;
  }

  get checking(): boolean {
    return this.snap.checking;
  }

  /** The state and checking flag as one value, the same object until the next change. */
  snapshot = (): UpdateSnapshot => this.snap;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Starts listening to "update-state" and asks for the state once. */
  start(): void {
    const gen = ++this.generation;
    this.backend
      .onUpdateState((s) => this.adoptEvent(s))
      .then(
        (stop) => {
          // Stopped (or restarted) while the listen was pending: let go of it at once.
          if (gen === this.generation) this.unlisten = stop;
          else stop();
        },
        (err) => console.error("update-state listen failed", err),
      );
    void this.refresh();
  }

  /** Stops listening and polling. */
  stop(): void {
    this.generation++;
    this.unlisten?.();
    this.unlisten = null;
    this.stopPolling();
  }

  /** Asks for the state once; a failure, or an event that came while it was asked, keeps the state. */
  async refresh(): Promise<void> {
    const seen = this.events;
    try {
      const state = await this.backend.updateState();
      if (this.events === seen) this.adopt(state);
    } catch (err) {
      console.error("update_state invoke failed", err);
    }
  }

  /** Checks the feed now and refreshes the state; a failure reaches the caller. */
  async checkNow(): Promise<UpdateCheckResult> {
    this.update({ checking: true });
    try {
      const result = await this.backend.checkNow();
      await this.refresh();
      return result;
    } finally {
      this.update({ checking: false });
    }
  }

  /** Starts the download, following its progress by polling. */
  async acceptUpdate(): Promise<void> {
    this.startPolling();
    try {
      await this.backend.downloadStart();
    } catch (err) {
      this.stopPolling();
      console.error("update_download_start failed", err);
      throw err;
    }
    await this.refresh();
    // A poll may have seen the phase before the download began and stopped; resume it.
    if (this.snap.state?.phase === "downloading") this.startPolling();
  }

  /**
   * Hands the downloaded package to the installer, which ends the program. A failed install
   * has used the package up though the state still says "ready": its reason is kept, and the
   * download is offered again (`downloadAgain`).
   */
  async install(): Promise<unknown> {
    try {
      return await this.backend.install();
    } catch (err) {
      this.update({ installError: failureOf(err).message });
      throw err;
    }
  }

  /** After a failed install: asks the feed for the update again and downloads it. */
  async downloadAgain(): Promise<void> {
    this.update({ installError: null });
    const result = await this.checkNow();
    if (result.status === "available") await this.acceptUpdate();
  }

  /** Whether a poll timer runs. */
  get polling(): boolean {
    return this.timer !== null;
  }

  private adoptEvent(state: UpdateState): void {
    this.events++;
    this.adopt(state);
    if (state.phase === "downloading") this.startPolling();
    else this.stopPolling();
  }

  private adopt(state: UpdateState): void {
    // A state past "ready" (a new offer, a download) supersedes the failed install.
    this.update(state.phase === "ready" ? { state } : { state, installError: null });
    if (DOWNLOAD_ENDED.has(state.phase)) this.stopPolling();
  }

  private startPolling(): void {
    if (this.timer !== null) return;
    this.timer = setInterval(() => void this.refresh(), POLL_MS);
  }

  private stopPolling(): void {
    if (this.timer === null) return;
    clearInterval(this.timer);
    this.timer = null;
  }

  private update(patch: Partial<UpdateSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}

/** Runs `monitor` while the caller is mounted. */
export function useRunningMonitor(monitor: UpdateMonitor): void {
  useEffect(() => {
    monitor.start();
    return () => monitor.stop();
  }, [monitor]);
}

/** The monitor's state, re-rendering the caller on every change; running it is someone else's. */
export function useUpdateSnapshot(monitor: UpdateMonitor): UpdateSnapshot {
  return useSyncExternalStore(monitor.subscribe, monitor.snapshot, monitor.snapshot);
}
