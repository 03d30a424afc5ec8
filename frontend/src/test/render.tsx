// Rendering helpers for page tests: a pane or the whole window over the fake back end.
import { act, render } from "@testing-library/react";
import type { AppState, FavItem, SideGroup, ViewPrefs } from "../api/types";
import { WorkspaceProvider, WorkspaceStore } from "../stores/workspace";
import { DEFAULT_PREFS } from "../stores/defaultPrefs";
import { FilePane } from "../features/pane/FilePane";
import type { PaneApi, PaneStats } from "../features/pane/types";
import { installDialogShim } from "../components/dialogShim";
import type { ColorRule } from "../utils/colorRules";
import { defaultState, FakeBackend } from "./fakeBackend";
import { testStep } from "./testLife";

/** Runs `work` in an act scope, as a step of the current test (see testLife). */
export function actStep<T>(work: () => Promise<T>): Promise<T> {
  return testStep(() => act(work));
}

/** Lets every answer of the fake back end, and what the page does with it, run to its end. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await actStep(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  }
}

/** What a pane test sets up in the workspace around the pane. */
export interface PaneFixture {
  readonly initialPath?: string;
  readonly prefs?: ViewPrefs;
  readonly nativeShell?: boolean;
  /** Told of every click that activates the pane. */
  readonly onActivate?: () => void;
  readonly favorites?: readonly Pick<FavItem, "path">[];
  readonly colorRules?: readonly ColorRule[];
  readonly shortcuts?: Readonly<Record<string, string>>;
  readonly sideGroups?: readonly Pick<SideGroup, "id" | "name">[];
  readonly folderViews?: AppState["folderViews"];
}

const STATE_KEYS = ["favorites", "colorRules", "shortcuts", "sideGroups", "folderViews"] as const;

export interface PaneHarness {
  readonly backend: FakeBackend;
  readonly notes: string[];
  readonly stats: PaneStats[];
  readonly drops: unknown[][];
  readonly store: WorkspaceStore;
  api(): PaneApi;
  /** Sets up the workspace around the pane afresh from `patch`. */
  update(patch: Partial<PaneFixture>): void;
  container: HTMLElement;
}

/**
 * Renders pane 0 of a one-pane workspace on `backend`. The fixture's state fields stay over
 * every state the pane adopts, as a main window holding them would keep them.
 */
export function renderPane(backend: FakeBackend, fixture: PaneFixture = {}): PaneHarness {
  installDialogShim();
  const notes: string[] = [];
  const stats: PaneStats[] = [];
  const drops: unknown[][] = [];
  let extra: PaneFixture = fixture;
  const store = new WorkspaceStore();
  const overlay = (state: AppState): AppState => {
    const next: Record<string, unknown> = { ...state };
    for (const key of STATE_KEYS) if (extra[key] !== undefined) next[key] = extra[key];
    return next as unknown as AppState;
  };
  const { adopt, note, activate, setStats } = store;
  store.adopt = (state) => adopt(overlay(state));
  store.note = (text) => {
    notes.push(text);
    note(text);
  };
  store.activate = (paneId) => {
    extra.onActivate?.();
    activate(paneId);
  };
  store.setStats = (s) => {
    stats.push(s);
    setStats(s);
  };
  const apply = () => {
    const panePaths = store.get().ready ? store.get().panePaths : [extra.initialPath ?? ""];
    store.started({ drives: [], nativeShell: extra.nativeShell ?? true, layout: "one", panePaths });
    store.putPrefs(extra.prefs ?? DEFAULT_PREFS);
    store.adopt(store.get().appState ?? defaultState());
  };
  apply();

  const { container } = render(
    <WorkspaceProvider store={store}>
      <FilePane paneId={0} onDropPaths={(...args) => drops.push(args)} />
    </WorkspaceProvider>,
  );
  return {
    backend,
    notes,
    stats,
    drops,
    store,
    container,
    api: () => {
      const api = store.pane(0);
      if (!api) throw new Error("the pane registered no api");
      return api;
    },
    update: (patch) =>
      act(() => {
        extra = { ...extra, ...patch };
        apply();
      }),
  };
}
