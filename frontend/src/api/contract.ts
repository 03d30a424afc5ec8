// The back end's command surface, as its command table describes it (contract.json is written
// from that table and the back end's JSON record descriptions by a back-end test, which fails
// when the two differ). Page tests hold every call and every answer type against it, so a
// command, key, value type or word changed on either side, or a required key left out, fails a
// test.
import contract from "./contract.json";

/** Where a command runs in the back end: on its loop thread or as a task. */
export type Runs = "loop" | "task";

/** The shape of a command's argument or answer: "null" for no result, "any" for free JSON. A
 * record or tagged enumeration is named; RECORDS holds it. A set of words lists them under the
 * set's name; a `free` one is text the back end reads and keeps as given, of which the page
 * sends only these words. */
export type Shape =
  | "string"
  | "number"
  | "boolean"
  | "any"
  | "null"
  | { readonly array: Shape }
  | { readonly map: Shape }
  | { readonly nullable: Shape }
  | { readonly enum: readonly string[]; readonly free?: boolean; readonly name?: string }
  | { readonly record: string }
  | { readonly tagged: string };

/** A record's keys with the shape of each value: every one is written, and a reader refuses to
 * go without the `required` ones; the others take their value in `default`. */
export interface RecordSpec {
  readonly fields: Readonly<Record<string, Shape>>;
  readonly required: readonly string[];
  readonly default?: unknown;
}

/** A tagged enumeration: the key of its tag, the fields beside the tag of each alternative and
 * the keys each alternative requires. */
export interface TaggedSpec {
  readonly tag: string;
  readonly alternatives: Readonly<Record<string, Readonly<Record<string, Shape>>>>;
  readonly required: Readonly<Record<string, readonly string[]>>;
}

/** One command of the back end's table. */
export interface CommandSpec {
  readonly name: string;
  readonly runs: Runs;
  /** The shape of each argument, in the order the command reads them. */
  readonly args: Readonly<Record<string, Shape>>;
  /** The argument keys a call must give; the others may be left out or null. */
  readonly required: readonly string[];
  /** What a success answers. */
  readonly answer: Shape;
}

/** Every command of the back end, by name. */
export const COMMANDS: ReadonlyMap<string, CommandSpec> = new Map(
  (contract.commands as unknown as CommandSpec[]).map((c) => [c.name, c]),
);

/** The records and tagged enumerations the shapes name, by name. */
export const RECORDS: ReadonlyMap<string, RecordSpec | TaggedSpec> = new Map(
  Object.entries(contract.records as unknown as Record<string, RecordSpec | TaggedSpec>),
);

/** Why a call's keys break the contract: a command the back end lacks, a key it does not read or
 * one it requires left out; null when it keeps to it. A key whose value is undefined is left
 * out, as the JSON of the call leaves it. */
export function contractBreach(cmd: string, args: Record<string, unknown>): string | null {
  const spec = COMMANDS.get(cmd);
  if (!spec) return `the back end has no command "${cmd}"`;
  const unknown = Object.keys(args).filter((k) => !Object.hasOwn(spec.args, k));
  if (unknown.length > 0) return `"${cmd}" reads no key ${unknown.map((k) => `"${k}"`).join(", ")}`;
  const missing = spec.required.filter((k) => args[k] === undefined);
  if (missing.length > 0) return `"${cmd}" requires key ${missing.map((k) => `"${k}"`).join(", ")}`;
  return null;
}

/** Where the values of a call's arguments part from the shapes the back end reads them by: a
 * value of another type, a word it does not know, a key a record requires left out or one it
 * does not read. */
export function argumentBreaches(
  cmd: string,
  args: Record<string, unknown>,
  records: ReadonlyMap<string, RecordSpec | TaggedSpec> = RECORDS,
): string[] {
  const spec = COMMANDS.get(cmd);
  if (!spec) return [`the back end has no command "${cmd}"`];
  const out: string[] = [];
  const at = (path: string, what: string) => out.push(`${cmd}: ${path} ${what}`);
  const kind = (v: unknown) => (v === null ? "null" : Array.isArray(v) ? "an array" : typeof v);

  const fields = (
    shapes: Readonly<Record<string, Shape>>,
    required: readonly string[],
    value: Record<string, unknown>,
    path: string,
    tag?: string,
  ) => {
    const keyPath = (key: string) => (path ? `${path}.${key}` : key);
    for (const [key, shape] of Object.entries(shapes)) {
      const given = value[key];
      if (given !== undefined) walk(shape, given, keyPath(key));
      else if (required.includes(key)) at(keyPath(key), "is required but left out");
    }
    for (const key of Object.keys(value)) {
      if (key !== tag && !Object.hasOwn(shapes, key) && value[key] !== undefined) at(keyPath(key), "is read by no one");
    }
  };

  const walk = (shape: Shape, value: unknown, path: string): void => {
    if (shape === "any") return;
    if (typeof shape === "object" && "nullable" in shape) {
      if (value !== null) walk(shape.nullable, value, path);
      return;
    }
    if (shape === "string" || shape === "number" || shape === "boolean") {
      if (typeof value !== shape) at(path, `is ${kind(value)}, the back end reads ${shape}`);
      return;
    }
    if (shape === "null") return;
    if ("enum" in shape) {
      if (typeof value !== "string" || !shape.enum.includes(value)) {
        at(path, `is ${JSON.stringify(value)}, the back end reads one of ${shape.enum.join(", ")}`);
      }
      return;
    }
    if ("array" in shape) {
      if (!Array.isArray(value)) at(path, `is ${kind(value)}, the back end reads an array`);
      else value.forEach((item, i) => walk(shape.array, item, `${path}[${i}]`));
      return;
    }
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
      at(path, `is ${kind(value)}, the back end reads an object`);
      return;
    }
    const object = value as Record<string, unknown>;
    if ("map" in shape) {
      for (const [key, item] of Object.entries(object)) walk(shape.map, item, `${path}[${JSON.stringify(key)}]`);
      return;
    }
    const name = "record" in shape ? shape.record : shape.tagged;
    const spec = records.get(name);
    if (!spec) throw new Error(`contract.json names the record ${name} but does not hold it`);
    if ("fields" in spec) return fields(spec.fields, spec.required, object, path);
    const word = object[spec.tag];
    const alternative = typeof word === "string" && Object.hasOwn(spec.alternatives, word) ? word : undefined;
    if (alternative === undefined) {
      at(
        `${path}.${spec.tag}`,
        `is ${JSON.stringify(word)}, the back end reads one of ${Object.keys(spec.alternatives).join(", ")}`,
      );
      return;
    }
    fields(spec.alternatives[alternative], spec.required[alternative], object, path, spec.tag);
  };

  fields(spec.args, spec.required, args, "");
  return out;
}
