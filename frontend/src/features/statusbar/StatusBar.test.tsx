import { act, fireEvent, render } from "@testing-library/react";
import { StatusBar, type StatusBarProps } from "./StatusBar";
import { ClipboardStore } from "../../stores/ClipboardStore";
import type { UpdateState } from "../../stores/UpdateMonitor";

afterEach(() => ClipboardStore.clear());

const stats = (patch = {}) => ({
  paneId: 0,
  path: "/d",
  total: 5,
  shown: 4,
  selectedCount: 0,
  selectedName: "",
  readMs: 0,
  ...patch,
});
const update = (phase: UpdateState["phase"]): UpdateState => ({
  phase,
  version: "0.2.0",
  currentVersion: "0.1.0",
  percent: null,
  error: "bad sig",
  notes: null,
});

function bar(props: Partial<StatusBarProps> = {}) {
  const onUpdate = vi.fn();
  const view = render(
    <StatusBar
      stats={undefined}
      update={null}
      updateDismissed={false}
      note=""
      onUpdate={onUpdate}
      onLedger={() => {}}
      {...props}
    />,
  );
  const texts = () => [...view.container.querySelector("footer")!.children].map((c) => c.textContent);
  return { ...view, texts, onUpdate };
}

test.each([
  [undefined, ["—"]],
  [stats({ path: "" }), ["—"]],
  [stats({ selectedCount: 1, selectedName: "a.txt", readMs: 12 }), ["4 items", "Selected: a.txt", "read 12 ms"]],
  [stats({ selectedCount: 2 }), ["4 items", "2 selected"]],
])("pane items of %o", (s, want) => {
  const { texts } = bar({ stats: s });
  expect(texts().slice(0, -2)).toEqual(want);
});

test("the clipboard indicator follows the store", () => {
  const { container } = bar();
  expect(container.querySelector(".clip-indicator")).toBeNull();
  act(() => ClipboardStore.set("cut", [{ path: "/a", name: "a", isDir: false }]));
  expect(container.querySelector(".clip-indicator")!.textContent).toBe(" Clipboard: Cut ×1");
});

test.each([
  ["idle", true, false],
  ["available", false, false],
  ["available", true, true],
  ["error", false, true],
] as const)("phase %s, dismissed %s: update button shown %s", (phase, dismissed, shown) => {
  const { container, onUpdate } = bar({ update: update(phase), updateDismissed: dismissed, note: "Saved" });
  const button = container.querySelector<HTMLButtonElement>('.status-btn[title="Check for updates"]');
  expect(button !== null).toBe(shown);
  if (button) {
    fireEvent.click(button);
    expect(onUpdate).toHaveBeenCalled();
  }
  expect(container.querySelector(".status-note")!.textContent).toBe("Saved");
});
