// Writes api/wire.ts from contract.json: each set of words as a constant list and its union, each
// record and tagged enumeration as a type, each event's payload and each record's defaults, so
// that a word, key or default the back end does not have fails the page's type check.
import type { RecordSpec, Shape, TaggedSpec } from "../api/contract";

interface Contract {
  readonly commands: readonly { readonly args: Readonly<Record<string, Shape>>; readonly answer: Shape }[];
  readonly events: Readonly<Record<string, Shape>>;
  readonly records: Readonly<Record<string, RecordSpec | TaggedSpec>>;
}

const HEAD = `// Written from contract.json by api/wire.test.ts, which fails while the two differ: rerun it
// with CORVANE_WRITE_CONTRACT=1 to write it again. Never edit it by hand.
`;

/** The text of api/wire.ts for `contract`, before formatting. */
export function wireSource(contract: Contract): string {
  const words = new Map<string, readonly string[]>();
  const clashes: string[] = [];

  const type = (shape: Shape): string => {
    if (shape === "any") return "unknown";
    if (typeof shape === "string") return shape;
    if ("array" in shape) return `readonly ${wrapped(type(shape.array))}[]`;
    if ("map" in shape) return `Readonly<Record<string, ${type(shape.map)}>>`;
    if ("nullable" in shape) return `${type(shape.nullable)} | null`;
    if ("enum" in shape) {
      if (!shape.name) return shape.enum.map((w) => JSON.stringify(w)).join(" | ");
      const known = words.get(shape.name);
      if (known && known.join() !== shape.enum.join()) clashes.push(shape.name);
      words.set(shape.name, shape.enum);
      return shape.name;
    }
    return "record" in shape ? shape.record : shape.tagged;
  };
  const wrapped = (text: string) => (text.includes(" ") && !text.startsWith("Readonly<") ? `(${text})` : text);
  const members = (fields: Readonly<Record<string, Shape>>) =>
    Object.entries(fields).map(([key, shape]) => `readonly ${key}: ${type(shape)};`);

  const types: string[] = [];
  const defaults: [string, unknown][] = [];
  for (const [name, spec] of Object.entries(contract.records)) {
    if ("fields" in spec) {
      types.push(`export interface ${name} {\n${members(spec.fields).join("\n")}\n}`);
      if (spec.default !== undefined) defaults.push([name, spec.default]);
    } else {
      const alternatives = Object.entries(spec.alternatives).map(
        ([word, fields]) => `{ readonly ${spec.tag}: ${JSON.stringify(word)}; ${members(fields).join(" ")} }`,
      );
      types.push(`export type ${name} =\n  | ${alternatives.join("\n  | ")};`);
    }
  }
  for (const command of contract.commands) {
    Object.values(command.args).forEach(type);
    type(command.answer);
  }
  const events = Object.entries(contract.events).map(
    ([name, shape]) => `readonly ${JSON.stringify(name)}: ${type(shape)};`,
  );
  if (clashes.length > 0) throw new Error(`word sets of one name with other words: ${clashes.join(", ")}`);

  const sets = [...words.keys()].sort();
  return [
    HEAD,
    "/** The words of each set on the wire, in the back end's order. */\n" +
      `export const WORDS = {\n${sets.map((s) => `${s}: ${JSON.stringify(words.get(s))},`).join("\n")}\n} as const;`,
    sets.map((s) => `export type ${s} = (typeof WORDS.${s})[number];`).join("\n"),
    ...types,
    "/** The payload of each event the back end sends, by the event's name. */\n" +
      `export interface Events {\n${events.join("\n")}\n}`,
    "/** Each record as a reader makes it of the keys left out, and as the page starts it. */\n" +
      `export const DEFAULTS = {\n${defaults.map(([n, value]) => `${n}: ${JSON.stringify(value)},`).join("\n")}\n} as const;`,
  ].join("\n\n");
}
