import { readdirSync } from "node:fs";
import path from "node:path";
import { COMMANDS, RECORDS, type RecordSpec, type Shape, type TaggedSpec } from "./contract";
import { answerBreaches, declaredAnswers, programOf } from "../test/answerRecords";

// The api's own files: every call of a command is in one of them.
const API_FILES = readdirSync(import.meta.dirname)
  .filter((f) => f.endsWith(".ts") && !f.endsWith(".test.ts"))
  .map((f) => path.join(import.meta.dirname, f));

/** Whether an answer of this shape holds a record or tagged enumeration that a description gives;
 * hand-written records, free JSON and plain values have none. */
function described(shape: Shape): boolean {
  if (typeof shape === "string" || "enum" in shape) return false;
  if ("array" in shape) return described(shape.array);
  if ("map" in shape) return described(shape.map);
  if ("nullable" in shape) return described(shape.nullable);
  return true;
}

describe("the answer records", () => {
  const program = programOf(API_FILES);
  const checker = program.getTypeChecker();
  const declared = declaredAnswers(program, API_FILES, (name) => COMMANDS.has(name));

  test("every described answer has the keys of the type its api function declares, and that type no other", () => {
    const checked = declared.filter((d) => d.type && described(COMMANDS.get(d.cmd)!.answer));
    expect(new Set(checked.map((d) => d.cmd)).size).toBeGreaterThan(35);
    const breaches = checked.flatMap((d) => answerBreaches(checker, d.cmd, COMMANDS.get(d.cmd)!.answer, d.type!));
    expect(breaches).toEqual([]);
  });

  test("the api declares a type for every described answer it calls, but for the two it drops", () => {
    const typed = new Set(declared.filter((d) => d.type).map((d) => d.cmd));
    const untyped = declared.filter((d) => !typed.has(d.cmd) && described(COMMANDS.get(d.cmd)!.answer));
    // The saved arrangement and a started download come back as the state file and the
    // "update-state" event; their answers are dropped.
    expect(untyped.map((d) => d.cmd).sort()).toEqual(["update_download_start", "ws_save_cmd"]);
  });

  test("names a breach: a key or alternative on one side only, at any depth", () => {
    const file = path.join(import.meta.dirname, "answerRecords.fixture.ts");
    const fixture = programOf([file], {
      [file]: `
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
    });
    const records = new Map<string, RecordSpec | TaggedSpec>([
      ...RECORDS,
      ["Holder", { fields: { byPath: { map: { record: "FavItem" } }, last: { nullable: { record: "FavItem" } } } }],
      ["Rule", { tag: "kind", alternatives: { replace: { find: "string" }, insert: { text: "string" }, number: {} } }],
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
});
