import { readdirSync } from "node:fs";
import path from "node:path";
import { COMMANDS, RECORDS, type RecordSpec, type Shape, type TaggedSpec } from "./contract";
import { answerBreaches, argumentTypeBreaches, declaredAnswers, programOf } from "../test/answerRecords";

// The api's own files: every call of a command is in one of them.
const API_FILES = readdirSync(import.meta.dirname)
  .filter((f) => f.endsWith(".ts") && !f.endsWith(".test.ts"))
  .map((f) => path.join(import.meta.dirname, f));

/** Where a fixture of `name` stands; it is never written to disk. */
function fixtureFile(name: string): string {
  return path.join(import.meta.dirname, `${name}.fixture.ts`);
}

/** Whether an answer of this shape holds a record or tagged enumeration; free JSON and plain
 * values have none. */
function described(shape: Shape): boolean {
  if (typeof shape === "string" || "enum" in shape) return false;
  if ("array" in shape) return described(shape.array);
  if ("map" in shape) return described(shape.map);
  if ("nullable" in shape) return described(shape.nullable);
  return true;
}

describe("the answer records", () => {
  // The breach tests' fixtures, compiled in one program with the api's files: building a
  // program is the slow part, done once here and not inside a test.
  const FIXTURES: Record<string, string> = {
    [fixtureFile("answerRecords")]: `export {};
        declare function call<T>(cmd: string): Promise<T>;
        declare const host: { invoke(cmd: string): Promise<unknown> };
        interface Fav { readonly path: string; readonly name: string; readonly addedAtt: number; note?: string }
        interface Spot { readonly path: string; readonly name: string }
        type Rule = { kind: "replace"; find: string } | { kind: "insert"; text: string; at: number } | { kind: "trim" };
        call<Fav>("fav");
        call<{ readonly byPath: Readonly<Record<string, Spot>>; readonly last: Fav | null }>("holder");
        void (host.invoke("rules") as Promise<readonly Rule[]>);
        call("drop");
        call<string>("list");
        call<Fav>("no_command");
      `,
    [fixtureFile("answerValues")]: `export {};
        declare function call<T>(cmd: string): Promise<T>;
        call<{ size: string; label: string; status: "ok" | "gone"; phase: string; note: string | null; kind: "a" | "b"; theme: "light"; lang: string }>("item");
      `,
    [fixtureFile("argumentTypes")]: `export {};
        declare function call<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
        type Dir = "ltr" | "sideways";
        declare const maybe: { overwrite?: boolean; right: string | undefined };
        call("ren", { parentUri: "/", newName: "b" });
        call("ren", { parentUri: "/", oldName: 1 as number | null, newName: "b", extra: true });
        call("sync", { args: { left: "/a", right: maybe.right, direction: "sideways" as Dir, overwrite: maybe.overwrite } });
        call("sync", { args: { left: "/a", right: "/b", direction: "ltr" as const } });
        call("sort", { by: "name" as string, dir: "down" as "asc" | "down" });
      `,
  };
  const program = programOf([...API_FILES, ...Object.keys(FIXTURES)], FIXTURES);
  const checker = program.getTypeChecker();
  const declared = declaredAnswers(program, API_FILES, (name) => COMMANDS.has(name));

  test("every answer has the keys and values of the type its api function declares, and that type no other", () => {
    const checked = declared.filter((d) => d.type);
    expect(
      new Set(checked.filter((d) => described(COMMANDS.get(d.cmd)!.answer)).map((d) => d.cmd)).size,
    ).toBeGreaterThan(40);
    const breaches = checked.flatMap((d) => answerBreaches(checker, d.cmd, COMMANDS.get(d.cmd)!.answer, d.type!));
    expect(breaches).toEqual([]);
  });

  test("the api declares a type for every record answer it calls, but for the three it drops", () => {
    const typed = new Set(declared.filter((d) => d.type).map((d) => d.cmd));
    const untyped = declared.filter((d) => !typed.has(d.cmd) && described(COMMANDS.get(d.cmd)!.answer));
    // The saved arrangement and a started download come back as the state file and the
    // "update-state" event; how a path was opened is of no use to the page.
    expect(untyped.map((d) => d.cmd).sort()).toEqual(["open_path_cmd", "update_download_start", "ws_save_cmd"]);
  });

  test("every call the api makes sends the arguments the back end reads, each of the type it reads", () => {
    const sent = declared.filter((d) => d.args);
    const breaches = sent.flatMap((d) => {
      const spec = COMMANDS.get(d.cmd)!;
      return argumentTypeBreaches(checker, d.cmd, spec.args, spec.required, d.args!).map((b) => `${b} (${d.where})`);
    });
    expect(breaches).toEqual([]);
    // A call that sends nothing, or an object built key by key (the preferences), must need
    // nothing: its keys are not seen here.
    const bare = declared.filter((d) => !d.args || d.args.getStringIndexType());
    expect(bare.length).toBeGreaterThan(5);
    expect(bare.filter((d) => COMMANDS.get(d.cmd)!.required.length > 0).map((d) => d.cmd)).toEqual([]);
  });

  test("names a breach: a key or alternative on one side only, at any depth", () => {
    const file = fixtureFile("answerRecords");
    const fixture = program;
    const records = new Map<string, RecordSpec | TaggedSpec>([
      ...RECORDS,
      [
        "Holder",
        { fields: { byPath: { map: { record: "FavItem" } }, last: { nullable: { record: "FavItem" } } }, required: [] },
      ],
      [
        "Rule",
        {
          tag: "kind",
          alternatives: { replace: { find: "string" }, insert: { text: "string" }, number: {} },
          required: { replace: [], insert: [], number: [] },
        },
      ],
    ]);
    const shapes: Record<string, Shape> = {
      fav: { record: "FavItem" },
      holder: { record: "Holder" },
      rules: { array: { tagged: "Rule" } },
      drop: { record: "FavItem" },
      list: { array: "string" },
    };
    const found = declaredAnswers(fixture, [file], (name) => name in shapes);
    expect(found.map((d) => [d.cmd, d.type && fixture.getTypeChecker().typeToString(d.type)])).toEqual([
      ["fav", "Fav"],
      ["holder", "{ readonly byPath: Readonly<Record<string, Spot>>; readonly last: Fav | null; }"],
      ["rules", "readonly Rule[]"],
      ["drop", undefined],
      ["list", "string"],
    ]);
    const breaches = found.map((d) =>
      d.type ? answerBreaches(fixture.getTypeChecker(), d.cmd, shapes[d.cmd], d.type, records) : [],
    );
    expect(breaches).toEqual([
      [
        "fav: addedAt is written by the back end (FavItem) but missing from the page's type",
        "fav: addedAtt is required by the page's type but the back end (FavItem) never writes it",
      ],
      [
        "holder: byPath[key].addedAt is written by the back end (FavItem) but missing from the page's type",
        "holder: last.addedAt is written by the back end (FavItem) but missing from the page's type",
        "holder: last.addedAtt is required by the page's type but the back end (FavItem) never writes it",
      ],
      [
        "rules: [].at is required by the page's type but the back end (Rule::insert) never writes it",
        'rules: [].kind "number" is written by the back end (Rule) but missing from the page\'s type',
        'rules: [].kind "trim" is in the page\'s type but the back end (Rule) never writes it',
      ],
      [],
      ["list: the answer is an array, the page's type string is not"],
    ]);
  });
  test("names an answer's value breach: another type, a null the page does not take, a word on one side, a set of words typed as text", () => {
    const file = fixtureFile("answerValues");
    const fixture = program;
    const records = new Map<string, RecordSpec | TaggedSpec>([
      [
        "Item",
        {
          fields: {
            size: "number",
            label: { nullable: "string" },
            status: { enum: ["ok", "late"] },
            phase: { enum: ["idle", "busy"] },
            note: "string",
            kind: "string",
            theme: { enum: ["light", "dark"], free: true },
            lang: { enum: ["en", "zh"], free: true },
          },
          required: [],
        },
      ],
    ]);
    const [found] = declaredAnswers(fixture, [file], (name) => name === "item");
    expect(answerBreaches(fixture.getTypeChecker(), "item", { record: "Item" }, found.type!, records)).toEqual([
      "item: size is a number, the page's type string is not",
      "item: label may be null, the page's type string is not",
      'item: status "late" is written by the back end but missing from the page\'s type',
      'item: status "gone" is in the page\'s type but the back end never writes it',
      "item: phase is one of idle, busy, the page's type string is no list of them",
      'item: kind is any string, the page\'s type "a" | "b" narrows it',
      'item: theme "dark" is written by the back end but missing from the page\'s type',
      "item: lang is one of en, zh, the page's type string is no list of them",
    ]);
  });

  test("names an argument breach: a required key left out, a key no one reads, a value of another type or word", () => {
    const file = fixtureFile("argumentTypes");
    const fixture = program;
    const records = new Map<string, RecordSpec | TaggedSpec>([
      [
        "Pair",
        {
          fields: { left: "string", right: "string", direction: { enum: ["ltr", "rtl"] }, overwrite: "boolean" },
          required: ["left", "right", "direction"],
        },
      ],
    ]);
    const specs: Record<string, { args: Record<string, Shape>; required: string[] }> = {
      ren: {
        args: { parentUri: "string", oldName: "string", newName: "string" },
        required: ["parentUri", "oldName", "newName"],
      },
      sync: { args: { args: { record: "Pair" } }, required: ["args"] },
      sort: {
        args: { by: { enum: ["name", "size"], free: true }, dir: { enum: ["asc", "desc"], free: true } },
        required: [],
      },
    };
    const found = declaredAnswers(fixture, [file], (name) => name in specs);
    const checker = fixture.getTypeChecker();
    expect(
      found.map((d) =>
        argumentTypeBreaches(checker, d.cmd, specs[d.cmd].args, specs[d.cmd].required, d.args!, records),
      ),
    ).toEqual([
      ["ren: oldName is required by the back end (ren's arguments) but missing from the page's type"],
      [
        "ren: oldName may not be null, the page's type number | null is",
        "ren: oldName is a string, the page's type number is not",
        "ren: extra is sent by the page but the back end (ren's arguments) reads no such key",
      ],
      [
        "sync: args.right is required by the back end (Pair) but the page's type may leave it out",
        'sync: args.direction "sideways" is sent by the page but the back end reads no such word',
      ],
      [],
      [
        "sort: by is one of name, size, the page's type string is no list of them",
        'sort: dir "down" is sent by the page but the back end reads no such word',
      ],
    ]);
  });
});
