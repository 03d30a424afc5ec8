import { Bridge } from "./bridge";
import { documentLabel } from "./transports";
import { appWindow, emit, installDragRegions, invoke, listen, installFakeHost } from "./index";

function manualBridge() {
  const sent: Record<string, unknown>[] = [];
  const bridge = new Bridge({ send: (f) => void sent.push(JSON.parse(f)) });
  return { bridge, sent };
}

describe("bridge", () => {
  test("settles overlapping calls by id, keeping the back end's values as they are", async () => {
    const { bridge, sent } = manualBridge();
    const a = bridge.invoke("list_dir_cmd", { path: "/a" });
    const b = bridge.invoke("fav_add_cmd", { path: "/b" });
    const c = bridge.invoke("state_get_cmd");
    expect(sent).toEqual([
      { id: 1, cmd: "list_dir_cmd", args: { path: "/a" } },
      { id: 2, cmd: "fav_add_cmd", args: { path: "/b" } },
      { id: 3, cmd: "state_get_cmd", args: {} },
    ]);
    bridge.receive('{"id":3,"ok":true,"result":{"z":1,"a":2}}');
    bridge.receive('{"id":2,"ok":false,"error":"save failed"}');
    bridge.receive('{"id":1,"ok":false,"error":{"code":"notFound","message":null}}');
    const state = await c;
    expect(Object.keys(state as object)).toEqual(["z", "a"]);
    await expect(b).rejects.toBe("save failed");
    await expect(a).rejects.toEqual({ code: "notFound", message: null });
  });

  test("fails waiting calls with a text when the channel closes, and ignores stray frames", async () => {
    const { bridge } = manualBridge();
    const call = bridge.invoke("x");
    bridge.receive("not json");
    bridge.receive('{"id":99,"ok":true,"result":1}');
    bridge.failPending("connection to the back end closed");
    await expect(call).rejects.toBe("connection to the back end closed");
  });

  test("fails every waiting call on an answer that names no call", async () => {
    const { bridge } = manualBridge();
    const calls = [bridge.invoke("a"), bridge.windowOp("isMaximized")];
    bridge.receive('{"id":null,"ok":false,"error":"invalid message: message repeats its id"}');
    for (const call of calls) await expect(call).rejects.toBe("invalid message: message repeats its id");
    const later = bridge.invoke("b");
    bridge.receive('{"id":3,"ok":true,"result":1}');
    await expect(later).resolves.toBe(1);
  });

  test("delivers events to their listeners until they stop; a failing listener spares the rest", async () => {
    const { bridge } = manualBridge();
    const seen: unknown[] = [];
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await bridge.listen("fs-changed", () => {
      throw new Error("bad listener");
    });
    const stop = await bridge.listen("fs-changed", (e) => seen.push(e));
    bridge.receive('{"event":"fs-changed","payload":{"path":"/a"}}');
    bridge.receive('{"event":"update-state","payload":{}}');
    stop();
    bridge.receive('{"event":"fs-changed","payload":{"path":"/b"}}');
    expect(seen).toEqual([{ event: "fs-changed", payload: { path: "/a" } }]);
    expect(errors).toHaveBeenCalledTimes(2);
    errors.mockRestore();
  });
});

describe("host over the fake back end", () => {
  test("answers registered commands and refuses others like the back end", async () => {
    const host = installFakeHost();
    host.handle("update_version", () => "0.1.0");
    host.handle("trash_cmd", () => {
      throw { code: "notFound", message: "gone" };
    });
    await expect(invoke("update_version")).resolves.toBe("0.1.0");
    await expect(invoke("trash_cmd", { path: "/x" })).rejects.toEqual({ code: "notFound", message: "gone" });
    await expect(invoke("x")).rejects.toBe("Command x not found");
    expect(host.calls.map((c) => c.cmd)).toEqual(["update_version", "trash_cmd", "x"]);
  });

  test("an emitted event comes back to the emitting page", async () => {
    installFakeHost();
    const got = new Promise((resolve) => void listen("ctx-app-action", (e) => resolve(e.payload)));
    await emit("ctx-app-action", { action: "fav", path: "/a", paneId: 0 });
    await expect(got).resolves.toEqual({ action: "fav", path: "/a", paneId: 0 });
  });

  test("window operations and the resized event", async () => {
    const host = installFakeHost();
    const sizes: unknown[] = [];
    await appWindow.onResized((s) => sizes.push(s));
    await appWindow.toggleMaximize();
    await expect(appWindow.isMaximized()).resolves.toBe(true);
    host.push("shell:resized", { width: 1920, height: 1080 });
    expect(sizes).toEqual([{ width: 1920, height: 1080 }]);
    expect(host.windowOps).toEqual(["toggleMaximize", "isMaximized"]);
  });

  test("a press on a drag region moves the window, but not one on a control inside it", async () => {
    const host = installFakeHost();
    document.body.innerHTML =
      '<header data-drag-region><span id="brand">Corvane</span><button id="min">_</button></header><main id="pane"></main>';
    const undo = installDragRegions();
    const press = (id: string, button = 0) =>
      document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button, detail: 1 }));
    press("brand");
    press("min");
    press("pane");
    press("brand", 2);
    document.getElementById("brand")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    undo();
    press("brand");
    await Promise.resolve();
    expect(host.windowOps).toEqual(["startDragging", "toggleMaximize"]);
  });
});

test.each([
  ["/", "main"],
  ["/index.html", "main"],
  ["/tray-menu.html", "tray-menu"],
  ["/tray-menu", "tray-menu"],
  ["/Tray-menu.html", "main"],
])("document %s belongs to window %s", (path, label) => {
  expect(documentLabel(path)).toBe(label);
});
