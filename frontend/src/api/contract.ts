// The back end's command surface, as its command table describes it (contract.json is written
// from that table and the back end's JSON record descriptions by a back-end test, which fails
// when the two differ). Page tests hold every call against it, so a command or key renamed on
// either side fails a test.
import contract from "./contract.json";

/** Where a command runs in the back end: on its loop thread or as a task. */
export type Runs = "loop" | "task";

/** The shape of the JSON a command answers with: "null" for no result, "handWritten" for a
 * record the back end writes by hand (no description gives its keys), "any" for free JSON. A
 * record or tagged enumeration is named; RECORDS holds it. */
export type Shape =
  | "string"
  | "number"
  | "boolean"
  | "any"
  | "null"
  | "handWritten"
  | { readonly array: Shape }
  | { readonly map: Shape }
  | { readonly nullable: Shape }
  | { readonly enum: readonly string[] }
  | { readonly record: string }
  | { readonly tagged: string };

/** A record's keys, every one of them written, with the shape of each value. */
export interface RecordSpec {
  readonly fields: Readonly<Record<string, Shape>>;
}

/** A tagged enumeration: the key of its tag and the fields beside the tag of each alternative. */
export interface TaggedSpec {
  readonly tag: string;
  readonly alternatives: Readonly<Record<string, Readonly<Record<string, Shape>>>>;
}

/** One command of the back end's table. */
export interface CommandSpec {
  readonly name: string;
  readonly runs: Runs;
  /** The argument keys the command reads, in order. */
  readonly keys: readonly string[];
  /** What a success answers. */
  readonly answer: Shape;
}

/** Every command of the back end, by name. */
export const COMMANDS: ReadonlyMap<string, CommandSpec> = new Map(
  (contract.commands as CommandSpec[]).map((c) => [c.name, c]),
);

/** The records and tagged enumerations the answers name, by name. */
export const RECORDS: ReadonlyMap<string, RecordSpec | TaggedSpec> = new Map(
  Object.entries(contract.records as Record<string, RecordSpec | TaggedSpec>),
);

/** Why a call breaks the contract: a command the back end lacks or a key it does not read;
 * null when it keeps to it. */
export function contractBreach(cmd: string, args: Record<string, unknown>): string | null {
  const spec = COMMANDS.get(cmd);
  if (!spec) return `the back end has no command "${cmd}"`;
  const unknown = Object.keys(args).filter((k) => !spec.keys.includes(k));
  if (unknown.length > 0) return `"${cmd}" reads no key ${unknown.map((k) => `"${k}"`).join(", ")}`;
  return null;
}
