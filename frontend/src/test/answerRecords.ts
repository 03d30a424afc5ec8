// Holds the back end's answer records, as contract.json gives their shapes, against the types
// the api functions declare for the answers, read by the TypeScript compiler itself.
import ts from "typescript";
import { RECORDS, type RecordSpec, type Shape, type TaggedSpec } from "../api/contract";

/** The options of the page's own compile, as far as reading types needs them. */
const OPTIONS: ts.CompilerOptions = {
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  strict: true,
  resolveJsonModule: true,
  noEmit: true,
  skipLibCheck: true,
  lib: ["lib.es2022.d.ts"],
  types: [],
};

/** A program of `files`; `sources` stands in for files of those names that are not on disk. */
export function programOf(files: readonly string[], sources: Readonly<Record<string, string>> = {}): ts.Program {
  const host = ts.createCompilerHost(OPTIONS);
  const { getSourceFile, fileExists, readFile } = host;
  host.getSourceFile = (name, version, ...rest) =>
    name in sources
      ? ts.createSourceFile(name, sources[name], version)
      : getSourceFile.call(host, name, version, ...rest);
  host.fileExists = (name) => name in sources || fileExists.call(host, name);
  host.readFile = (name) => sources[name] ?? readFile.call(host, name);
  return ts.createProgram(files, OPTIONS, host);
}

/** One call of a command in `file` and the answer type it declares: its type argument, or the
 * Promise an `as` makes of it; none when it declares neither. */
export interface DeclaredAnswer {
  readonly cmd: string;
  readonly where: string;
  readonly type: ts.Type | undefined;
  /** The type of the arguments object the call passes; none when it passes none. */
  readonly args: ts.Type | undefined;
}

/** Every call in `files` whose first argument is the name of a command `isCommand` knows. */
export function declaredAnswers(
  program: ts.Program,
  files: readonly string[],
  isCommand: (name: string) => boolean,
): DeclaredAnswer[] {
  const checker = program.getTypeChecker();
  const found: DeclaredAnswer[] = [];
  for (const file of files) {
    const source = program.getSourceFile(file);
    if (!source) throw new Error(`${file} is not in the program`);
    const visit = (node: ts.Node): void => {
      const name = ts.isCallExpression(node) ? node.arguments[0] : undefined;
      if (ts.isCallExpression(node) && name && ts.isStringLiteral(name) && isCommand(name.text)) {
        const typeNode = node.typeArguments?.[0] ?? promisedBy(node);
        const { line } = source.getLineAndCharacterOfPosition(node.getStart());
        found.push({
          cmd: name.text,
          where: `${file}:${line + 1}`,
          type: typeNode && checker.getTypeFromTypeNode(typeNode),
          args: node.arguments[1] && checker.getTypeAtLocation(node.arguments[1]),
        });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found;
}

// The T of `call(...) as Promise<T>`.
function promisedBy(call: ts.Node): ts.TypeNode | undefined {
  let node = call.parent;
  while (ts.isParenthesizedExpression(node)) node = node.parent;
  if (!ts.isAsExpression(node) || !ts.isTypeReferenceNode(node.type)) return undefined;
  const { typeName, typeArguments } = node.type;
  return ts.isIdentifier(typeName) && typeName.text === "Promise" ? typeArguments?.[0] : undefined;
}

/** Which way a value goes: an answer the back end writes and the page reads, or an argument the
 * page writes and the back end reads. */
export type Direction = "answer" | "argument";

/** Where the page's type `type` of `cmd`'s answer and the back end's shape of it part: a key the
 * back end writes that the type lacks, a key the type requires that the back end never writes,
 * the same for the alternatives of a tagged enumeration, and a value of another type, another
 * set of words or another nullness, at any depth. */
export function answerBreaches(
  checker: ts.TypeChecker,
  cmd: string,
  shape: Shape,
  type: ts.Type,
  records: ReadonlyMap<string, RecordSpec | TaggedSpec> = RECORDS,
): string[] {
  return shapeBreaches(checker, cmd, shape, type, "answer", records);
}

/** Where the page's type `type` of `cmd`'s arguments (an object of them) and the back end's
 * shapes of them part: a key the back end requires that the type may leave out, a key the back
 * end does not read, a value the back end would refuse (another type, a word it does not know,
 * null where none is read), at any depth. */
export function argumentTypeBreaches(
  checker: ts.TypeChecker,
  cmd: string,
  args: Readonly<Record<string, Shape>>,
  required: readonly string[],
  type: ts.Type,
  records: ReadonlyMap<string, RecordSpec | TaggedSpec> = RECORDS,
): string[] {
  const name = `${cmd}'s arguments`;
  const book = new Map(records).set(name, { fields: args, required });
  return shapeBreaches(checker, cmd, { record: name }, type, "argument", book);
}

function shapeBreaches(
  checker: ts.TypeChecker,
  cmd: string,
  shape: Shape,
  type: ts.Type,
  direction: Direction,
  records: ReadonlyMap<string, RecordSpec | TaggedSpec>,
): string[] {
  const out: string[] = [];
  const seen = new Map<string, Set<ts.Type>>();
  const at = (path: string) => `${cmd}: ${path || "the answer"}`;
  const text = (type: ts.Type) => checker.typeToString(type);
  const reading = direction === "answer";
  const holds = (type: ts.Type, flags: ts.TypeFlags) =>
    (type.isUnion() ? type.types : [type]).some((t) => (t.flags & flags) !== 0);
  const nullable = (type: ts.Type) => holds(type, ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void);
  const anyLike = (type: ts.Type) => (type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) !== 0;
  const members = (type: ts.Type) => (type.isUnion() ? type.types : [type]);

  // A plain value: the page's type must be the same kind; reading, no narrower than the back end
  // writes (a word list where any text comes would hide a new word).
  const plain = (shape: "string" | "number" | "boolean", type: ts.Type, path: string) => {
    const flag = { string: ts.TypeFlags.String, number: ts.TypeFlags.Number, boolean: ts.TypeFlags.Boolean }[shape];
    const literal = {
      string: ts.TypeFlags.StringLiteral,
      number: ts.TypeFlags.NumberLiteral,
      boolean: ts.TypeFlags.BooleanLiteral,
    }[shape];
    const whole = members(type).every((t) => (t.flags & (flag | literal)) !== 0);
    const narrowed = shape !== "boolean" && !members(type).some((t) => (t.flags & flag) !== 0);
    if (!whole) out.push(`${at(path)} is a ${shape}, the page's type ${text(type)} is not`);
    else if (reading && narrowed) out.push(`${at(path)} is any ${shape}, the page's type ${text(type)} narrows it`);
  };

  // Every set of words is typed as its list, free ones too: the back end may answer a stored
  // word outside it, but a page that names a word the back end lacks must fail its type check.
  const words = (allowed: readonly string[], type: ts.Type, path: string) => {
    const given = members(type);
    const literals = given.filter((t): t is ts.StringLiteralType => t.isStringLiteral()).map((t) => t.value);
    if (literals.length !== given.length) {
      out.push(`${at(path)} is one of ${allowed.join(", ")}, the page's type ${text(type)} is no list of them`);
      return;
    }
    for (const word of allowed) {
      if (reading && !literals.includes(word)) {
        out.push(`${at(path)} "${word}" is written by the back end but missing from the page's type`);
      }
    }
    for (const word of literals) {
      if (!allowed.includes(word)) {
        out.push(
          reading
            ? `${at(path)} "${word}" is in the page's type but the back end never writes it`
            : `${at(path)} "${word}" is sent by the page but the back end reads no such word`,
        );
      }
    }
  };

  const walk = (shape: Shape, given: ts.Type, path: string): void => {
    if (shape === "any" || anyLike(given)) return;
    if (typeof shape === "object" && "nullable" in shape) {
      if (reading && !nullable(given)) out.push(`${at(path)} may be null, the page's type ${text(given)} is not`);
      return walk(shape.nullable, checker.getNonNullableType(given), path);
    }
    if (shape === "null") return;
    // Reading, a type that also takes null takes what the back end writes.
    // Sending, undefined leaves the key out, which `fields` holds to the keys required.
    if (!reading && holds(given, ts.TypeFlags.Null)) {
      out.push(`${at(path)} may not be null, the page's type ${text(given)} is`);
    }
    const type = checker.getNonNullableType(given);
    if (shape === "string" || shape === "number" || shape === "boolean") return plain(shape, type, path);
    if ("enum" in shape) return words(shape.enum, type, path);
    if ("array" in shape) {
      const item =
        checker.isArrayType(type) || checker.isTupleType(type)
          ? checker.getTypeArguments(type as ts.TypeReference)[0]
          : undefined;
      if (item) return walk(shape.array, item, `${path}[]`);
      out.push(`${at(path)} is an array, the page's type ${text(type)} is not`);
      return;
    }
    if ("map" in shape) {
      const value = type.getStringIndexType();
      if (value) return walk(shape.map, value, `${path}[key]`);
      out.push(`${at(path)} is a map by text, the page's type ${text(type)} is not`);
      return;
    }
    const name = "record" in shape ? shape.record : shape.tagged;
    const known = seen.get(name) ?? new Set<ts.Type>();
    if (known.has(type)) return;
    seen.set(name, known.add(type));
    const spec = records.get(name);
    if (!spec) throw new Error(`contract.json names the record ${name} but does not hold it`);
    if ("fields" in spec) fields(spec.fields, spec.required, type, path, name);
    else tagged(spec, type, path, name);
  };

  const fields = (
    spec: Readonly<Record<string, Shape>>,
    required: readonly string[],
    type: ts.Type,
    path: string,
    name: string,
    tag = "",
  ) => {
    const props = new Map(checker.getPropertiesOfType(type).map((p) => [p.name, p]));
    const keyPath = (key: string) => (path ? `${path}.${key}` : key);
    const optional = (prop: ts.Symbol) => (prop.flags & ts.SymbolFlags.Optional) !== 0;
    for (const [key, shape] of Object.entries(spec)) {
      const prop = props.get(key);
      if (prop) {
        const type = checker.getTypeOfSymbol(prop);
        if (!reading && required.includes(key) && (optional(prop) || holds(type, ts.TypeFlags.Undefined))) {
          out.push(`${at(keyPath(key))} is required by the back end (${name}) but the page's type may leave it out`);
        }
        walk(shape, optional(prop) ? checker.getNonNullableType(type) : type, keyPath(key));
      } else if (reading) {
        out.push(`${at(keyPath(key))} is written by the back end (${name}) but missing from the page's type`);
      } else if (required.includes(key)) {
        out.push(`${at(keyPath(key))} is required by the back end (${name}) but missing from the page's type`);
      }
    }
    for (const [key, prop] of props) {
      if (key === tag || Object.hasOwn(spec, key)) continue;
      if (reading && !optional(prop)) {
        out.push(`${at(keyPath(key))} is required by the page's type but the back end (${name}) never writes it`);
      } else if (!reading) {
        out.push(`${at(keyPath(key))} is sent by the page but the back end (${name}) reads no such key`);
      }
    }
  };

  const tagged = (spec: TaggedSpec, type: ts.Type, path: string, name: string) => {
    const tagPath = path ? `${path}.${spec.tag}` : spec.tag;
    const byWord = new Map<string, ts.Type[]>();
    for (const member of members(type)) {
      const tag = member.getProperty(spec.tag);
      const tagType = tag && checker.getNonNullableType(checker.getTypeOfSymbol(tag));
      const words = (tagType?.isUnion() ? tagType.types : tagType ? [tagType] : []).filter(
        (t): t is ts.StringLiteralType => t.isStringLiteral(),
      );
      if (words.length === 0) out.push(`${at(tagPath)} is no word in a member of the page's type (${name})`);
      for (const word of words) byWord.set(word.value, [...(byWord.get(word.value) ?? []), member]);
    }
    for (const [word, alternative] of Object.entries(spec.alternatives)) {
      const matching = byWord.get(word);
      if (!matching && reading) {
        out.push(`${at(tagPath)} "${word}" is written by the back end (${name}) but missing from the page's type`);
      }
      for (const member of matching ?? []) {
        fields(alternative, spec.required[word] ?? [], member, path, `${name}::${word}`, spec.tag);
      }
    }
    for (const word of byWord.keys()) {
      if (!Object.hasOwn(spec.alternatives, word)) {
        out.push(
          reading
            ? `${at(tagPath)} "${word}" is in the page's type but the back end (${name}) never writes it`
            : `${at(tagPath)} "${word}" is sent by the page but the back end (${name}) reads no such word`,
        );
      }
    }
  };

  walk(shape, type, "");
  return out;
}
