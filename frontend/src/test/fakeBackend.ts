// An in-memory back end for page tests: a small file tree, the persisted state and the commands
// the main window calls, answered through the fake host bridge. Answers of a command can be
// held back and released in any order, to test what the page does with late answers.
import type {
  FolderView,
  ActivityRecord,
  AppState,
  DriveInfo,
  Entry,
  Listing,
  RemoteConn,
  SearchResult,
  TextHead,
} from "../api/types";
import { setInvoke } from "../api/bridge";
import { DEFAULTS } from "../api/wire";
import { COMMANDS, argumentBreaches, contractBreach } from "../api/contract";
import { breaches } from "./contractBreaches";
import { invoke, installFakeHost, type FakeHost } from "../host";
import { collectionCommands } from "./fakeCollections";

export interface FakeFile {
  readonly isDir: boolean;
  size: number;
  mtimeMs: number;
  createdMs: number;
  readonly: boolean;
}

type CmdError = { code: string; message: string };
type Handler = (args: Record<string, unknown>) => unknown;

interface Held {
  readonly cmd: string;
  readonly args: Record<string, unknown>;
  /** Answers the call as the back end would now. */
  release(): void;
  /** Fails the call with `error` instead. */
  fail(error: unknown): void;
}

export function defaultState(): AppState {
  return structuredClone(DEFAULTS.AppState);
}

const notFound = (path: string): CmdError => ({ code: "notFound", message: `path not found: ${path}` });

function trimSlash(path: string): string {
  const t = path.replace(/\/+$/, "");
  return t === "" ? "/" : t;
}

export function parentOf(path: string): string | null {
  const p = trimSlash(path);
  if (p === "/") return null;
  const cut = p.lastIndexOf("/");
  return cut <= 0 ? "/" : p.slice(0, cut);
}

export function join(dir: string, name: string): string {
  return dir === "/" ? `/${name}` : `${dir}/${name}`;
}

const nameOf = (path: string) => path.slice(path.lastIndexOf("/") + 1);

const PREVIEW_BYTES = 16384;
const SHELF_CAP = 500;

/** A group name as the back end takes it: trimmed, 1 to 40 characters. */
function groupName(raw: unknown): string {
  const name = String(raw).trim();
  if (name === "" || [...name].length > 40) throw { code: "invalidEntry", message: "group name required (≤40 chars)" };
  return name;
}

/** The back end's checks of a connection record, in its order, with its codes. */
function checkConn(conn: RemoteConn): void {
  const name = conn.name.trim();
  if (name === "" || name.length > 64) throw { code: "invalidName", message: "name empty or too long" };
  if (/[\s#/:?@\\]/.test(name)) throw { code: "invalidName", message: `name has reserved char: ${name}` };
  if (conn.host.trim() === "") throw { code: "invalidHost", message: "host empty or too long" };
  if (conn.port === 0) throw { code: "invalidPort", message: "port 0" };
  if (conn.username.trim() === "") throw { code: "invalidUser", message: "username empty" };
  const auths = conn.kind === "sftp" ? ["password", "key"] : ["password"];
  if (!auths.includes(conn.auth)) throw { code: "invalidAuth", message: `${conn.kind} 不支持 auth=${conn.auth}` };
  if (conn.kind === "sftp" && conn.auth === "key" && conn.keyPath.trim() === "") {
    throw { code: "invalidKeyPath", message: "key auth needs key_path" };
  }
}

export class FakeBackend {
  readonly files = new Map<string, FakeFile>([
    ["/", { isDir: true, size: 0, mtimeMs: 0, createdMs: 0, readonly: false }],
  ]);
  state: AppState = defaultState();
  drives: DriveInfo[] = [{ letter: "/", root: "/", label: null, kind: "fixed", freeBytes: 0, totalBytes: 0 }];
  /** The file system each path lies on, as "fs_devices_cmd" answers it: one for every path. */
  deviceOf: (path: string) => string | null = () => "254:0";
  /** Paths whose opening fails, as a file without a program to open it. */
  readonly unopenable = new Set<string>();
  readonly opened: { path: string; reveal: boolean }[] = [];
  /** Paths moved to the trash, in order. */
  readonly trashed: string[] = [];
  launchers: unknown[] = [];
  /** File contents for the preview; a file without one previews as empty text. */
  readonly contents = new Map<string, string>();
  /** The activity log, newest first. */
  ledger: ActivityRecord[] = [];
  /** Remote folders and their entries, by URI. */
  readonly remoteDirs = new Map<string, Entry[]>();
  /** Stored passwords by connection id. */
  readonly passwords = new Map<string, string>();
  /** Why the system keyring fails every call (missing, locked, refusing), as the back end words
   * it; null while it works. */
  keyringFault: string | null = null;
  /** Whether a listing of a password connection needs its password saved, as a real server's does. */
  passwordsRequired = false;
  /** The key fingerprint every test server presents. */
  fingerprint = "SHA256:fakefingerprint";
  private nextConnId = 1;
  /** Commands whose calls wait until the test releases them. */
  private readonly holding = new Set<string>();
  readonly held: Held[] = [];
  private readonly overrides = new Map<string, Handler>();
  readonly host: FakeHost;

  constructor(host: FakeHost = installFakeHost()) {
    this.host = host;
    setInvoke(invoke);
    const own = this.commands();
    // Every command of the back end is checked against the contract, also those left to tests:
    // one no test answers is refused as the host refuses a command it lacks.
    for (const cmd of COMMANDS.keys()) {
      const fn =
        own[cmd] ??
        (() => {
          throw `Command ${cmd} not found`;
        });
      host.handle(cmd, (args) => this.call(cmd, fn, args));
    }
    for (const [cmd, fn] of Object.entries(own)) {
      if (!COMMANDS.has(cmd)) host.handle(cmd, (args) => this.call(cmd, fn, args));
    }
  }

  // ---- the tree ----

  /** Adds folders and files: a path ending in "/" is a folder; parents are made as needed. */
  add(...paths: string[]): this {
    for (const raw of paths) {
      const isDir = raw.endsWith("/");
      const path = trimSlash(raw);
      for (let p = parentOf(path); p !== null && !this.files.has(p); p = parentOf(p)) {
        this.files.set(p, { isDir: true, size: 0, mtimeMs: 0, createdMs: 0, readonly: false });
      }
      if (!this.files.has(path))
        this.files.set(path, {
          isDir,
          size: isDir ? 0 : 100,
          mtimeMs: 1_700_000_000_000,
          createdMs: 0,
          readonly: false,
        });
    }
    return this;
  }

  /** Sets fields of an existing entry. */
  set(path: string, patch: Partial<FakeFile>): this {
    const file = this.files.get(path);
    if (!file) throw new Error(`no such fake file ${path}`);
    Object.assign(file, patch);
    return this;
  }

  children(dir: string): string[] {
    return [...this.files.keys()].filter((p) => p !== "/" && parentOf(p) === dir);
  }

  entry(path: string): Entry {
    const f = this.files.get(path)!;
    const name = nameOf(path);
    return {
      name,
      path,
      isDir: f.isDir,
      isHidden: name.startsWith("."),
      readonly: f.readonly,
      createdMs: f.createdMs,
      size: f.size,
      mtimeMs: f.mtimeMs,
    };
  }

  // ---- answering ----

  /** Holds every later call of `cmd` until it is released through `held`. */
  hold(cmd: string): void {
    this.holding.add(cmd);
  }

  /** Answers `cmd` with `fn` from now on, in place of the built-in command. */
  override(cmd: string, fn: Handler): void {
    if (!COMMANDS.has(cmd)) breaches.push(`the fake answers "${cmd}", which the back end lacks`);
    if (!this.overrides.has(cmd)) this.host.handle(cmd, (args) => this.call(cmd, fn, args));
    this.overrides.set(cmd, fn);
  }

  calls(cmd: string): Record<string, unknown>[] {
    return this.host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** The commands the fake answers on its own. */
  answers(): string[] {
    return Object.keys(this.commands());
  }

  /** Commands the fake leaves to the tests that call them, each answering with `override`: their
   * answers are plans and reports a test writes for its case, or a menu only the window face has. */
  static readonly leftToTests: readonly string[] = [
    "remote_open_cmd",
    "remote_rename_cmd",
    "shell_context_cmd",
    "template_create_cmd",
    "sync_preview_cmd",
    "sync_apply_cmd",
    "rename_batch_preview",
    "rename_batch_apply",
    "tray_menu_items",
    "tray_menu_action",
    "resize_tray_menu",
  ];

  private call(cmd: string, fn: Handler, args: Record<string, unknown>): unknown {
    const found = COMMANDS.has(cmd) ? argumentBreaches(cmd, args) : [contractBreach(cmd, args)!];
    if (found.length > 0) {
      breaches.push(...found);
      // Refused with a text, as the back end refuses arguments it cannot read.
      throw found.join("; ");
    }
    const run = () => (this.overrides.get(cmd) ?? fn)(args);
    if (!this.holding.has(cmd)) return run();
    return new Promise((resolve, reject) => {
      this.held.push({
        cmd,
        args,
        release: () => {
          try {
            resolve(run());
          } catch (e) {
            reject(e);
          }
        },
        fail: reject,
      });
    });
  }

  // ---- the commands ----

  listing(path: string, showHidden: boolean, sortBy: string, sortDir: string): Listing {
    const dir = trimSlash(path);
    const f = this.files.get(dir);
    if (!f) throw notFound(path);
    if (!f.isDir) throw { code: "notADir", message: "target is not a directory" };
    const entries = this.children(dir)
      .map((p) => this.entry(p))
      .filter((e) => showHidden || !e.isHidden);
    const key = (e: Entry): string | number =>
      sortBy === "size"
        ? e.size
        : sortBy === "mtime"
          ? e.mtimeMs
          : sortBy === "type"
            ? e.name.split(".").pop()!.toLowerCase()
            : e.name.toLowerCase();
    const sign = sortDir === "desc" ? -1 : 1;
    entries.sort((a, b) => {
      if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
      const ka = key(a);
      const kb = key(b);
      const c = ka < kb ? -1 : ka > kb ? 1 : a.name.toLowerCase().localeCompare(b.name.toLowerCase());
      return c * sign;
    });
    return { path: dir, entries, truncated: false, total: entries.length, readMs: 3 };
  }

  private preview(path: string): TextHead {
    const file = this.files.get(path);
    if (!file) throw notFound(path);
    if (file.isDir) throw { code: "notADir", message: "is a directory" };
    const text = this.contents.get(path) ?? "";
    const head = text.slice(0, PREVIEW_BYTES);
    if (head.includes("\0")) return { text: "", truncated: false, binary: true };
    return { text: head, truncated: text.length > PREVIEW_BYTES, binary: false };
  }

  private groupsWith(
    id: unknown,
    change: (g: AppState["sideGroups"][number]) => AppState["sideGroups"][number] | null,
  ): AppState {
    if (!this.state.sideGroups.some((g) => g.id === id))
      throw { code: "notFound", message: `group not found: ${String(id)}` };
    const groups = this.state.sideGroups.flatMap((g) => {
      if (g.id !== id) return [g];
      const next = change(g);
      return next ? [next] : [];
    });
    return this.adoptState({ sideGroups: groups });
  }

  /** Fails as the back end does when the system keyring refuses `step` ("set", "get", "delete"). */
  private keyringWorks(step: "set" | "get" | "delete"): void {
    if (this.keyringFault !== null) throw { code: "io", message: `io: keyring ${step}: ${this.keyringFault}` };
  }

  private adoptState(patch: Partial<AppState>): AppState {
    this.state = { ...this.state, ...patch };
    return this.state;
  }

  private commands(): Record<string, Handler> {
    return {
      state_get_cmd: () => this.state,
      list_drives_cmd: () => this.drives,
      fs_devices_cmd: (a) => (a.paths as string[]).map((p) => this.deviceOf(p)),
      list_dir_cmd: (a) => this.listing(String(a.path), Boolean(a.showHidden), String(a.sortBy), String(a.sortDir)),
      parent_dir_cmd: (a) => parentOf(String(a.path)),
      search_cmd: (a): SearchResult => {
        const root = trimSlash(String(a.path));
        const query = String(a.query).trim().toLowerCase();
        if (query === "") throw { code: "invalidPath", message: "empty query" };
        const hits = [...this.files.keys()]
          .filter((p) => p !== root && p.startsWith(root === "/" ? "/" : `${root}/`))
          .map((p) => this.entry(p))
          .filter((e) => e.name.toLowerCase().includes(query) && (Boolean(a.showHidden) || !e.isHidden))
          .sort((x, y) =>
            x.isDir !== y.isDir ? (x.isDir ? -1 : 1) : x.name.toLowerCase().localeCompare(y.name.toLowerCase()),
          )
          .map(({ path, name, isDir, readonly, size, mtimeMs }) => ({ path, name, isDir, readonly, size, mtimeMs }));
        return { root, hits, truncated: false, scanned: this.files.size, readMs: 1 };
      },
      rename_cmd: (a) => {
        const dir = trimSlash(String(a.parentDir));
        const oldName = String(a.oldName);
        const newName = String(a.newName).trim();
        if (newName === "" || newName.includes("/")) throw { code: "invalidPath", message: "invalid path syntax" };
        const from = join(dir, oldName);
        const to = join(dir, newName);
        if (!this.files.has(from)) throw notFound(from);
        if (this.files.has(to)) throw { code: "destExists", message: "destination already exists" };
        for (const p of [...this.files.keys()]) {
          if (p === from || p.startsWith(`${from}/`)) {
            const file = this.files.get(p)!;
            this.files.delete(p);
            this.files.set(to + p.slice(from.length), file);
          }
        }
        return to;
      },
      open_path_cmd: (a) => {
        const path = String(a.path);
        if (!this.files.has(path)) throw notFound(path);
        if (this.unopenable.has(path)) throw { code: "io", message: "no application is registered" };
        this.opened.push({ path, reveal: Boolean(a.reveal) });
        return { via: a.reveal ? "reveal" : "shell" };
      },
      watch_sync_cmd: () => null,
      ws_save_cmd: (a) =>
        this.adoptState({
          workspace: { layout: String(a.layout), panes: (a.panes as string[]).map((path) => ({ path })) },
        }),
      state_prefs_cmd: (a) => {
        const prefs: Record<string, unknown> = { ...this.state.prefs };
        for (const [k, v] of Object.entries(a)) if (v !== null && v !== undefined) prefs[k] = v;
        return this.adoptState({ prefs: prefs as unknown as AppState["prefs"] });
      },
      fav_add_cmd: (a) => {
        const path = String(a.path);
        if (this.state.favorites.some((f) => f.path === path)) return this.state;
        return this.adoptState({ favorites: [...this.state.favorites, { path, name: nameOf(path), addedAt: 1 }] });
      },
      fav_remove_cmd: (a) => this.adoptState({ favorites: this.state.favorites.filter((f) => f.path !== a.path) }),
      folder_view_set_cmd: (a) => {
        const path = trimSlash(String(a.path));
        const patch = a.patch as Record<string, string | null>;
        const old = this.state.folderViews[path] ?? { viewMode: null, sortBy: null, sortDir: null, groupBy: null };
        // Kept as sent, as the back end keeps the words it reads free.
        const next: Record<string, string | null> = { ...old };
        for (const k of ["viewMode", "sortBy", "sortDir", "groupBy"] as const)
          if (patch[k] !== null) next[k] = patch[k];
        return this.adoptState({ folderViews: { ...this.state.folderViews, [path]: next as unknown as FolderView } });
      },
      fs_transfer: (a) => {
        const { action, src, destDir } = a.args as { action: string; src: string; destDir: string };
        if (!this.files.has(src)) throw notFound(src);
        if (!this.files.get(destDir)?.isDir) throw notFound(destDir);
        const dest = join(destDir, nameOf(src));
        if (this.files.has(dest)) throw { code: "destExists", message: "destination already exists" };
        for (const p of [...this.files.keys()]) {
          if (p === src || p.startsWith(`${src}/`)) {
            const file = this.files.get(p)!;
            this.files.set(dest + p.slice(src.length), { ...file });
            if (action === "move") this.files.delete(p);
          }
        }
        return { dest };
      },
      remote_transfer_cmd: (a) => {
        const { src, destDir } = a as { src: string; destDir: string };
        if (src.includes("://") && destDir.includes("://")) throw { code: "unsupported", message: "remote to remote" };
        return `${destDir.replace(/\/+$/, "")}/${nameOf(src)}`;
      },
      trash_cmd: (a) => {
        const path = String(a.path);
        if (!this.files.has(path)) throw notFound(path);
        for (const p of [...this.files.keys()]) if (p === path || p.startsWith(`${path}/`)) this.files.delete(p);
        this.trashed.push(path);
        return null;
      },
      side_group_item_add_cmd: (a) => {
        const group = this.state.sideGroups.find((g) => g.id === a.id);
        if (!group) throw { code: "notFound", message: `side group ${String(a.id)}` };
        const path = String(a.path);
        const groups = this.state.sideGroups.map((g) =>
          g === group ? { ...g, items: [...g.items, { path, name: nameOf(path) }] } : g,
        );
        return this.adoptState({ sideGroups: groups });
      },
      side_group_item_remove_cmd: (a) =>
        this.groupsWith(a.id, (g) => ({ ...g, items: g.items.filter((i) => i.path !== a.path) })),
      side_group_add_cmd: (a) => {
        const name = groupName(a.name);
        const id = `sg-${this.state.sideGroups.length + 1}`;
        return this.adoptState({ sideGroups: [...this.state.sideGroups, { id, name, items: [] }] });
      },
      side_group_rename_cmd: (a) => {
        const name = groupName(a.name);
        return this.groupsWith(a.id, (g) => ({ ...g, name }));
      },
      side_group_remove_cmd: (a) => this.groupsWith(a.id, () => null),
      // All or none, and a path already on the shelf is not added again.
      shelf_add_cmd: (a) => {
        const paths = (a.paths as string[]).map((p) => p.trim());
        for (const p of paths) if (!this.files.has(p)) throw notFound(p);
        const fresh = [...new Set(paths)].filter((p) => !this.state.shelf.some((i) => i.path === p));
        if (this.state.shelf.length + fresh.length > SHELF_CAP)
          throw { code: "shelfFull", message: "shelf cap 500 reached" };
        const items = fresh.map((path) => ({
          path,
          name: nameOf(path),
          isDir: this.files.get(path)!.isDir,
          addedAt: 1,
        }));
        return this.adoptState({ shelf: [...this.state.shelf, ...items] });
      },
      shelf_remove_cmd: (a) => {
        const gone = new Set(a.paths as string[]);
        return this.adoptState({ shelf: this.state.shelf.filter((i) => !gone.has(i.path)) });
      },
      shelf_clear_cmd: () => this.adoptState({ shelf: [] }),
      preview_cmd: (a) => this.preview(String(a.path)),
      state_log_cmd: (a) => this.ledger.slice(0, Number(a.max ?? 200)),
      remote_conn_list_cmd: () => this.state.remoteConns,
      remote_conn_add_cmd: (a) => {
        const conn = a.conn as RemoteConn;
        checkConn(conn);
        const name = conn.name.trim();
        if (this.state.remoteConns.some((c) => c.name.toLowerCase() === name.toLowerCase())) {
          throw { code: "duplicateName", message: `conn name exists: ${name}` };
        }
        const saved = { ...conn, name, id: `rc-${this.nextConnId++}` };
        return this.adoptState({ remoteConns: [...this.state.remoteConns, saved] }).remoteConns;
      },
      remote_conn_update_cmd: (a) => {
        const conn = a.conn as RemoteConn;
        checkConn(conn);
        const name = conn.name.trim();
        if (!this.state.remoteConns.some((c) => c.id === a.id))
          throw { code: "notFound", message: `conn id: ${String(a.id)}` };
        if (this.state.remoteConns.some((c) => c.id !== a.id && c.name.toLowerCase() === name.toLowerCase())) {
          throw { code: "duplicateName", message: `conn name exists: ${name}` };
        }
        // As the back end does: a record sent without a key keeps the trusted one.
        const conns = this.state.remoteConns.map((c) =>
          c.id === a.id ? { ...conn, name, id: c.id, knownHostKey: conn.knownHostKey || c.knownHostKey } : c,
        );
        return this.adoptState({ remoteConns: conns }).remoteConns;
      },
      remote_conn_remove_cmd: (a) => {
        if (!this.state.remoteConns.some((c) => c.id === a.id))
          throw { code: "notFound", message: `conn id: ${String(a.id)}` };
        this.passwords.delete(String(a.id));
        return this.adoptState({ remoteConns: this.state.remoteConns.filter((c) => c.id !== a.id) }).remoteConns;
      },
      remote_password_set_cmd: (a) => {
        this.keyringWorks("set");
        this.passwords.set(String(a.connId), String(a.password));
        return null;
      },
      remote_password_delete_cmd: (a) => {
        this.keyringWorks("delete");
        this.passwords.delete(String(a.connId));
        return null;
      },
      // The first good test of a saved connection pins the key the server presented.
      remote_conn_test_cmd: (a) => {
        const conn = this.state.remoteConns.find((c) => c.name.toLowerCase() === String(a.name).toLowerCase());
        if (!conn) throw { code: "connNotFound", message: `conn: ${String(a.name)}` };
        if (conn.knownHostKey !== "") return conn.knownHostKey;
        const conns = this.state.remoteConns.map((c) => (c === conn ? { ...c, knownHostKey: this.fingerprint } : c));
        this.adoptState({ remoteConns: conns });
        return this.fingerprint;
      },
      remote_conn_test_form_cmd: (a) => {
        if (String(a.host) === "") throw { code: "connect", message: "connect: no host" };
        return this.fingerprint;
      },
      // The first browse of an SFTP connection without a key pins the one its server presented.
      remote_list_cmd: (a) => {
        const uri = String(a.uri);
        const entries = this.remoteDirs.get(uri);
        if (!entries) throw { code: "connNotFound", message: `no connection for ${uri}` };
        this.keyringWorks("get");
        const name = uri.startsWith("sftp://") ? uri.slice(7).split("/")[0].toLowerCase() : null;
        const listed = this.state.remoteConns.find((c) => c.name.toLowerCase() === name);
        if (this.passwordsRequired && listed?.auth === "password" && !this.passwords.has(listed.id))
          throw { code: "auth", message: `auth: no password saved for conn ${listed.id}` };
        const conns = this.state.remoteConns.map((c) =>
          c.name.toLowerCase() === name && c.kind === "sftp" && c.knownHostKey === ""
            ? { ...c, knownHostKey: this.fingerprint }
            : c,
        );
        if (conns.some((c, i) => c !== this.state.remoteConns[i])) this.adoptState({ remoteConns: conns });
        return { path: uri, entries, truncated: false, total: entries.length, readMs: 5 };
      },
      remote_parent_cmd: () => null,
      quick_launch_detect_cmd: () => this.launchers,
      quick_launch_open_cmd: (a) => {
        if (!this.launchers.some((l) => (l as { id: string }).id === a.entryId)) {
          throw { code: "notFound", message: `launcher ${String(a.entryId)}` };
        }
        return null;
      },
      ...collectionCommands(this),
      update_state: () => ({
        phase: "idle",
        version: null,
        currentVersion: "0.1.0",
        percent: null,
        error: null,
        notes: null,
      }),
      update_version: () => "0.1.0",
      update_download_start: () => {
        throw "no update available";
      },
      update_install: () => {
        throw "no update downloaded";
      },
    };
  }
}
