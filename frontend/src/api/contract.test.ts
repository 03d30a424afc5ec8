import { COMMANDS, argumentBreaches, contractBreach } from "./contract";
import { call, setInvoke } from "./bridge";
import * as index from "./index";
import * as commands from "./commands";
import * as transfer from "./transfer";
import { updateBackend } from "./update";
import { FakeBackend } from "../test/fakeBackend";
import { takeContractBreaches } from "../test/contractBreaches";

type Sent = { cmd: string; args: Record<string, unknown> };

// Arguments for the functions whose parameters shape what is sent; every other function gets a
// path-like text for each parameter, once local and once remote.
const SAMPLES: Record<string, unknown[][]> = {
  remoteConnTestForm: [
    [{ kind: "sftp", host: "h", port: 22, username: "u", auth: "password", keyPath: "", password: "p" }],
  ],
  setPrefs: [[{}], [{ sortBy: "name", lang: "en" }]],
  fsDevices: [[["/a", "/b"]]],
  transferPath: [
    [{ action: "copy", src: "/a/x", destDir: "/b", overwrite: false }],
    [{ action: "move", src: "sftp://conn/x", destDir: "/b", overwrite: false }],
  ],
  transferAll: [
    ["copy", ["/a/x"], "/b"],
    ["move", ["/a/x"], "ftp://conn/b"],
  ],
};

/** Every command call that the api functions make, each function called with sample arguments. */
async function sentByApi(): Promise<Sent[]> {
  const sent: Sent[] = [];
  setInvoke(async (cmd, args) => {
    sent.push({ cmd, args });
    return null;
  });
  const modules: Record<string, unknown>[] = [index, commands, transfer, updateBackend() as never];
  for (const module of modules) {
    for (const [name, fn] of Object.entries(module)) {
      // Classes and re-exported helpers that send nothing are skipped by their capital or by
      // sending nothing; a function that fails on a null answer has sent its call already.
      if (typeof fn !== "function" || /^[A-Z]/.test(name)) continue;
      const samples = SAMPLES[name] ?? [
        Array.from({ length: fn.length }, () => "/tmp/x"),
        Array.from({ length: fn.length }, () => "sftp://conn/x"),
      ];
      for (const args of samples) {
        try {
          await (fn as (...a: unknown[]) => unknown)(...args);
        } catch {
          // Only what was sent matters here.
        }
      }
    }
  }
  return sent;
}

describe("the command contract", () => {
  test("every call the api makes names a command of the back end with keys it reads", async () => {
    const sent = await sentByApi();
    expect(new Set(sent.map((s) => s.cmd)).size).toBeGreaterThan(60);
    expect(sent.map((s) => contractBreach(s.cmd, s.args)).filter((b) => b !== null)).toEqual([]);
  });

  test("the fake back end answers only the back end's commands, and every one the api calls", async () => {
    const fake = new FakeBackend();
    const answered = new Set(fake.answers());
    expect([...answered].filter((cmd) => !COMMANDS.has(cmd))).toEqual([]);
    const left = new Set(FakeBackend.leftToTests);
    expect([...left].filter((cmd) => !COMMANDS.has(cmd) || answered.has(cmd))).toEqual([]);
    const called = new Set((await sentByApi()).map((s) => s.cmd));
    expect([...called].filter((cmd) => !answered.has(cmd) && !left.has(cmd))).toEqual([]);
  });

  test("names a breach: an unknown command or key, or a required key left out", () => {
    const listing = { path: "/", showHidden: false, sortBy: "name", sortDir: "asc" };
    expect(contractBreach("list_dir_cmd", listing)).toBeNull();
    expect(contractBreach("state_log_cmd", {})).toBeNull();
    expect(contractBreach("list_dir_command", {})).toBe('the back end has no command "list_dir_command"');
    expect(contractBreach("trash_cmd", { paths: ["/a"] })).toBe('"trash_cmd" reads no key "paths"');
    expect(contractBreach("remote_rename_cmd", { parentUri: "sftp://c/", newName: "b", oldName: undefined })).toBe(
      '"remote_rename_cmd" requires key "oldName"',
    );
  });

  test.each<[string, Record<string, unknown>, string[]]>([
    ["list_dir_cmd", { path: "/", showHidden: false, sortBy: "name", sortDir: "asc" }, []],
    ["state_log_cmd", { max: null }, []],
    [
      "list_dir_cmd",
      { path: null, showHidden: "no", sortBy: "name" },
      [
        "list_dir_cmd: path is null, the back end reads string",
        "list_dir_cmd: showHidden is string, the back end reads boolean",
        "list_dir_cmd: sortDir is required but left out",
      ],
    ],
    [
      "sync_preview_cmd",
      { args: { left: "/a", direction: "ltr", deleteExtras: false, mirror: true } },
      ["sync_preview_cmd: args.right is required but left out", "sync_preview_cmd: args.mirror is read by no one"],
    ],
    [
      "rename_batch_preview",
      {
        args: {
          dir: "/d",
          items: [{ path: "/d/a", name: "a", isDir: 0 }],
          rules: [{ kind: "case", mode: "title" }, { kind: "squash" }],
        },
      },
      [
        "rename_batch_preview: args.items[0].isDir is number, the back end reads boolean",
        'rename_batch_preview: args.rules[0].mode is "title", the back end reads one of lower, upper, capitalize',
        'rename_batch_preview: args.rules[1].kind is "squash", the back end reads one of replace, insert, number, case',
      ],
    ],
  ])("holds the values of %s's arguments to the shapes the back end reads", (cmd, args, expected) => {
    expect(argumentBreaches(cmd, args)).toEqual(expected);
  });

  test("the fake back end refuses a call without a required key for every command, answered or not", async () => {
    const fake = new FakeBackend();
    const needy = [...COMMANDS.values()].filter((c) => c.required.length > 0);
    expect(needy.length).toBeGreaterThan(50);
    for (const spec of needy) {
      await expect(call(spec.name, {})).rejects.toContain(`${spec.name}: ${spec.required[0]} is required but left out`);
    }
    expect(fake.host.calls.length).toBe(needy.length);
    // Each refusal was noted for the set-up to fail the test; these were made on purpose.
    expect(takeContractBreaches().length).toBeGreaterThanOrEqual(needy.length);
  });
});
