import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import * as api from "./index";
import { ApiError } from "./ApiError";
import { setInvoke } from "./bridge";

// An in-memory back end: records every call and answers from per-command handlers; a command
// without a handler resolves with null.
type Handler = (args: Record<string, unknown>) => unknown;
let calls: { cmd: string; args: Record<string, unknown> }[] = [];
let handlers: Record<string, Handler> = {};

beforeEach(() => {
  calls = [];
  handlers = {};
  setInvoke(async (cmd, args) => {
    calls.push({ cmd, args });
    const h = handlers[cmd];
    return h ? h(args) : null;
  });
});

afterEach(() => vi.restoreAllMocks());

const rejectWith =
  (value: unknown): Handler =>
  () => {
    throw value;
  };

describe("ApiError.wrap", () => {
  test.each([
    [{ code: "notFound", message: null }, "notFound", "notFound"],
    [{ code: "notFound" }, "notFound", "notFound"],
    [{ code: "destExists", message: "destination already exists" }, "destExists", "destination already exists"],
    ["no available update to download", "io", "no available update to download"],
    [{ message: "no code here" }, "io", "[object Object]"],
    [42, "io", "42"],
    [null, "io", "null"],
  ])("%j becomes %s / %s", (value, code, message) => {
    const e = ApiError.wrap(value);
    expect(e).toBeInstanceOf(ApiError);
    expect(e).toBeInstanceOf(Error);
    expect([e.code, e.message]).toEqual([code, message]);
  });
});

describe("remote locations", () => {
  test("isRemote is case-sensitive and needs both slashes", () => {
    expect(api.isRemote("sftp://srv/a")).toBe(true);
    expect(api.isRemote("SFTP://srv/a")).toBe(false);
    expect(api.isRemote("sftp:/srv/a")).toBe(false);
    expect(api.backendKindOf("ftps://srv/")).toBe("ftp");
    expect(api.backendKindOf("/home/me")).toBeNull();
  });

  test("listing, parent, open and rename of a remote path call the remote commands", async () => {
    const uri = "webdavs://srv/docs";
    await api.listDir(uri, true, "name", "asc");
    await api.parentDir(uri);
    await api.openPath(uri, true);
    await api.renamePath(uri, "a.txt", "b.txt");
    expect(calls).toEqual([
      { cmd: "remote_list_cmd", args: { uri, showHidden: true, sortBy: "name", sortDir: "asc" } },
      { cmd: "remote_parent_cmd", args: { uri } },
      // A remote file cannot be revealed: no reveal flag is sent.
      { cmd: "remote_open_cmd", args: { uri } },
      { cmd: "remote_rename_cmd", args: { parentUri: uri, oldName: "a.txt", newName: "b.txt" } },
    ]);
  });

  test("the same calls on a local path use the local commands", async () => {
    await api.listDir("/home/me", false, "size", "desc");
    await api.openPath("/home/me/a.txt", true);
    await api.renamePath("/home/me", "a", "b");
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ["list_dir_cmd", { path: "/home/me", showHidden: false, sortBy: "size", sortDir: "desc" }],
      ["open_path_cmd", { path: "/home/me/a.txt", reveal: true }],
      ["rename_cmd", { parentDir: "/home/me", oldName: "a", newName: "b" }],
    ]);
  });

  test.each(api.REMOTE_SCHEMES.map((s) => s.prefix))(
    "search and preview below %s are refused without a call",
    async (prefix) => {
      const err = await api.searchDir(`${prefix}srv/a`, "x", false).catch((e: unknown) => e);
      expect(err).toBeInstanceOf(ApiError);
      expect(err).toMatchObject({ code: "unsupported", message: "remote recursive search not supported in v1" });
      // The back end reads local files only; a remote file would be called missing.
      const shown = await api.preview(`${prefix}srv/a.txt`).catch((e: unknown) => e);
      expect(shown).toMatchObject({ code: "unsupported", message: "remote preview not supported" });
      expect(calls).toEqual([]);
    },
  );
});

describe("arguments", () => {
  test("setPrefs sends all nine keys, null for those the patch leaves out", async () => {
    await api.setPrefs({ theme: "dark", sortBy: null });
    expect(calls).toEqual([
      {
        cmd: "state_prefs_cmd",
        args: {
          sortBy: null,
          sortDir: null,
          showHidden: null,
          theme: "dark",
          lang: null,
          viewMode: null,
          keymap: null,
          groupBy: null,
          columns: null,
        },
      },
    ]);
  });

  test("stateLog asks for 200 entries unless told otherwise; the context menu defaults to an item", async () => {
    await api.stateLog();
    await api.stateLog(50);
    await api.shellContextMenu("/a", "Corvane", [{ action: "copy", label: "Copy" }], 2);
    expect(calls.map((c) => c.args)).toEqual([
      { max: 200 },
      { max: 50 },
      {
        path: "/a",
        submenuLabel: "Corvane",
        actions: [{ action: "copy", label: "Copy" }],
        paneId: 2,
        background: false,
      },
    ]);
  });
});

describe("failures", () => {
  test("wrapped calls reject with an ApiError, the others pass the value on", async () => {
    handlers.list_dir_cmd = rejectWith({ code: "notFound", message: "path not found" });
    handlers.fav_add_cmd = rejectWith("state.json: disk full");
    handlers.state_get_cmd = rejectWith("Command state_get_cmd not found");
    handlers.parent_dir_cmd = rejectWith({ code: "io", message: "x" });

    await expect(api.listDir("/x", false, "name", "asc")).rejects.toMatchObject({
      name: "ApiError",
      code: "notFound",
      message: "path not found",
    });
    await expect(api.favAdd("/x")).rejects.toMatchObject({ code: "io", message: "state.json: disk full" });
    await expect(api.stateGet()).rejects.toBe("Command state_get_cmd not found");
    await expect(api.parentDir("/x")).rejects.toEqual({ code: "io", message: "x" });
  });

  test("a failing watch or workspace save resolves and only writes to the console", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    handlers.watch_sync_cmd = rejectWith("invalid args `dirs` for command `watch_sync_cmd`: x");
    handlers.ws_save_cmd = rejectWith("disk full");
    await expect(api.watchSync(["/a"])).resolves.toBeUndefined();
    await expect(api.wsSave("two", ["/a", ""])).resolves.toBeUndefined();
    expect(logged.mock.calls.map((c) => c[0])).toEqual(["watch_sync_cmd failed", "ws_save_cmd failed"]);
    expect(calls[1]).toEqual({ cmd: "ws_save_cmd", args: { layout: "two", panes: ["/a", ""] } });
  });

  test("answers that the page drops resolve with nothing", async () => {
    handlers.open_path_cmd = () => ({ via: "shell" });
    handlers.ws_save_cmd = () => ({ favorites: [] });
    await expect(api.openPath("/a", false)).resolves.toBeUndefined();
    await expect(api.wsSave("one", [])).resolves.toBeUndefined();
  });
});

test("the module offers exactly its names", () => {
  expect(Object.keys(api).sort()).toEqual([
    "ApiError",
    "REMOTE_SCHEMES",
    "SFTP_SCHEME",
    "backendKindOf",
    "favAdd",
    "favRemove",
    "isRemote",
    "listDir",
    "listDrives",
    "openPath",
    "openUrl",
    "parentDir",
    "preview",
    "renamePath",
    "searchDir",
    "setPrefs",
    "shellContextMenu",
    "stateGet",
    "stateLog",
    "trash",
    "watchSync",
    "wsSave",
  ]);
});
