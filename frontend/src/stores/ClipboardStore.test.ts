import { ClipboardStore, type ClipItem } from "./ClipboardStore";

afterEach(() => ClipboardStore.clear());

test("callers cannot change the store through the arrays they pass or get", () => {
  const items: ClipItem[] = [{ path: "/a/x.txt", name: "x.txt", isDir: false }];
  ClipboardStore.set("cut", items);
  items.push({ path: "/a/y", name: "y", isDir: true });
  const got = ClipboardStore.get();
  got.items.length = 0;
  expect(ClipboardStore.get()).toEqual({ mode: "cut", items: [{ path: "/a/x.txt", name: "x.txt", isDir: false }] });
  expect(ClipboardStore.isEmpty()).toBe(false);
});

test("clear goes back to copy with nothing held, and subscribers hear every change", () => {
  let calls = 0;
  const stop = ClipboardStore.subscribe(() => calls++);
  ClipboardStore.set("cut", [{ path: "/a", name: "a", isDir: true }]);
  const before = ClipboardStore.snapshot();
  expect(ClipboardStore.snapshot()).toBe(before);
  ClipboardStore.clear();
  expect(ClipboardStore.get()).toEqual({ mode: "copy", items: [] });
  expect(ClipboardStore.isEmpty()).toBe(true);
  stop();
  ClipboardStore.set("copy", []);
  expect(calls).toBe(2);
});
