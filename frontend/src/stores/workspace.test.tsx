import { act, render } from "@testing-library/react";
import { paneStub } from "../test/stubs";
import { useWorkspace, WorkspaceProvider, WorkspaceStore, type PaneApi, type WorkspaceState } from "./workspace";

function renders<T>(store: WorkspaceStore, select: (s: WorkspaceState) => T) {
  const seen: T[] = [];
  function Probe() {
    seen.push(useWorkspace(select));
    return null;
  }
  render(
    <WorkspaceProvider store={store}>
      <Probe />
    </WorkspaceProvider>,
  );
  return seen;
}

test("a component draws again only when the slice it reads changes", () => {
  const store = new WorkspaceStore();
  const note = renders(store, (s) => s.note);
  const active = renders(store, (s) => s.activePane === 1);
  act(() => store.note("copied"));
  act(() => store.note("copied"));
  act(() =>
    store.setStats({ paneId: 0, path: "/a", total: 1, shown: 1, selectedCount: 0, selectedName: "", readMs: 1 }),
  );
  act(() => store.activate(1));
  act(() => store.activate(1));
  expect(note).toEqual(["", "copied"]);
  expect(active).toEqual([false, true]);
});

test("layout choices keep the active pane's folder for new panes, clamp the active pane and always count", () => {
  const store = new WorkspaceStore();
  store.started({ drives: [], nativeShell: false, layout: "two", panePaths: ["/a", "/b"] });
  store.activate(1);
  store.toggleLayoutMenu({ x: 1, y: 2 });
  const cases = [
    { layout: "grid", paths: ["/a", "/b", "/b", "/b"], active: 1 },
    { layout: "grid", paths: ["/a", "/b", "/b", "/b"], active: 1 },
    { layout: "one", paths: ["/a"], active: 0 },
    { layout: "three", paths: ["/a", "/a", "/a"], active: 0 },
  ] as const;
  cases.forEach((c, i) => {
    store.chooseLayout(c.layout);
    const s = store.get();
    expect([s.panePaths, s.activePane, s.layoutPicks, s.layoutMenu]).toEqual([c.paths, c.active, i + 1, null]);
  });
});

test("a pane's folder is taken only for a pane of the layout", () => {
  const store = new WorkspaceStore();
  store.started({ drives: [], nativeShell: false, layout: "two", panePaths: ["/a", "/b"] });
  const before = store.get().panePaths;
  store.setPanePath(2, "/c");
  store.setPanePath(1, "/b");
  expect(store.get().panePaths).toBe(before);
  store.setPanePath(1, "/c");
  expect(store.get().panePaths).toEqual(["/a", "/c"]);
});

test("the workspace sends a pane to its folder when the pane registers or start-up changes that folder, and at no other time", () => {
  const store = new WorkspaceStore();
  const sent: string[] = [];
  const pane = (id: number): PaneApi => ({ ...paneStub(), navigate: (path) => sent.push(`${id} ${path}`) });
  store.registerPane(0, pane(0));
  const steps: [() => void, string[]][] = [
    [() => store.started({ drives: [], nativeShell: false, layout: "two", panePaths: ["/a", "/b"] }), ["0 /a"]],
    [() => store.registerPane(1, pane(1)), ["1 /b"]],
    [() => store.started({ drives: [], nativeShell: false, layout: "two", panePaths: ["/a", "/b"] }), []],
    [() => store.setPanePath(1, "/c"), []],
    [() => store.started({ drives: [], nativeShell: false, layout: "one", panePaths: ["/d"] }), ["0 /d"]],
  ];
  for (const [step, expected] of steps) {
    sent.length = 0;
    step();
    expect(sent).toEqual(expected);
  }
});
