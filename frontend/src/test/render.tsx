// Rendering helpers for page tests: a pane or the whole window over the fake back end.
import { act, render } from "@testing-library/react";
import { useState } from "react";
import type { AppState, ViewPrefs } from "../api/types";
import { DEFAULT_PREFS } from "../utils/prefs";
import { FilePane } from "../features/pane/FilePane";
import type { FilePaneProps, PaneApi, PaneStats } from "../features/pane/types";
import { installDialogShim } from "../components/dialogShim";
import { FakeBackend } from "./fakeBackend";

/** Lets every answer of the fake back end, and what the page does with it, run to its end. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  }
}

export interface PaneHarness {
  readonly backend: FakeBackend;
  readonly notes: string[];
  readonly stats: PaneStats[];
  readonly drops: unknown[][];
  api(): PaneApi;
  /** Re-renders the pane with other properties. */
  update(patch: Partial<FilePaneProps>): void;
  container: HTMLElement;
}

/** Renders one pane on `backend`; answers with `AppState` go through a state the harness keeps. */
export function renderPane(backend: FakeBackend, props: Partial<FilePaneProps> = {}): PaneHarness {
  installDialogShim();
  const notes: string[] = [];
  const stats: PaneStats[] = [];
  const drops: unknown[][] = [];
  let api: PaneApi | null = null;
  let setExtra: (p: Partial<FilePaneProps>) => void = () => {};

  function Harness() {
    const [extra, setExtraState] = useState<Partial<FilePaneProps>>(props);
    const [state, setState] = useState<AppState | null>(null);
    setExtra = (p) => setExtraState((old) => ({ ...old, ...p }));
    const prefs: ViewPrefs = extra.prefs ?? DEFAULT_PREFS;
    return (
      <FilePane
        paneId={0}
        initialPath=""
        lang="en"
        favorites={[]}
        active
        onActivate={() => {}}
        onCwdChanged={() => {}}
        onStats={(s) => stats.push(s)}
        onNote={(text) => notes.push(text)}
        onDropPaths={(...args) => drops.push(args)}
        registerApi={(_id, a) => {
          api = a;
        }}
        folderViews={state?.folderViews ?? {}}
        onStateChanged={setState}
        {...extra}
        prefs={prefs}
      />
    );
  }

  const { container } = render(<Harness />);
  return {
    backend,
    notes,
    stats,
    drops,
    container,
    api: () => {
      if (!api) throw new Error("the pane registered no api");
      return api;
    },
    update: (patch) => act(() => setExtra(patch)),
  };
}
