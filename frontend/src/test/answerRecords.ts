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

/** Where the page's type `type` of `cmd`'s answer and the back end's shape of it part: a key the
 * back end writes that the type lacks, a key the type requires that the back end never writes,
 * and the same for the alternatives of a tagged enumeration. Nested records are held too; the
 * values of keys that are no records are not compared. */
export function answerBreaches(
  checker: ts.TypeChecker,
  cmd: string,
  shape: Shape,
  type: ts.Type,
  records: ReadonlyMap<string, RecordSpec | TaggedSpec> = RECORDS,
): string[] {
  const out: string[] = [];
  const seen = new Map<string, Set<ts.Type>>();
  const at = (path: string) => `${cmd}: ${path || "the answer"}`;

  const walk = (shape: Shape, given: ts.Type, path: string): void => {
    const type = checker.getNonNullableType(given);
    if (typeof shape === "string" || "enum" in shape) return;
    if ("nullable" in shape) return walk(shape.nullable, type, path);
    if ("array" in shape) {
      const item = checker.isArrayType(type) ? checker.getTypeArguments(type as ts.TypeReference)[0] : undefined;
      if (item) return walk(shape.array, item, `${path}[]`);
      out.push(`${at(path)} is an array, the page's type ${checker.typeToString(type)} is not`);
      return;
    }
    if ("map" in shape) {
      const value = type.getStringIndexType();
      if (value) return walk(shape.map, value, `${path}[key]`);
      out.push(`${at(path)} is a map by text, the page's type ${checker.typeToString(type)} is not`);
      return;
    }
    const name = "record" in shape ? shape.record : shape.tagged;
    const known = seen.get(name) ?? new Set<ts.Type>();
    if (known.has(type)) return;
    seen.set(name, known.add(type));
    const spec = records.get(name);
    if (!spec) throw new Error(`contract.json names the record ${name} but does not hold it`);
    if ("fields" in spec) fields(spec.fields, type, path, name);
    else tagged(spec, type, path, name);
  };

  const fields = (spec: Readonly<Record<string, Shape>>, type: ts.Type, path: string, name: string, tag = "") => {
    const props = new Map(checker.getPropertiesOfType(type).map((p) => [p.name, p]));
    const keyPath = (key: string) => (path ? `${path}.${key}` : key);
    for (const [key, shape] of Object.entries(spec)) {
      const prop = props.get(key);
      if (prop) walk(shape, checker.getTypeOfSymbol(prop), keyPath(key));
      else out.push(`${at(keyPath(key))} is written by the back end (${name}) but missing from the page's type`);
    }
    for (const [key, prop] of props) {
      if (key === tag || Object.hasOwn(spec, key) || (prop.flags & ts.SymbolFlags.Optional) !== 0) continue;
      out.push(`${at(keyPath(key))} is required by the page's type but the back end (${name}) never writes it`);
    }
  };

  const tagged = (spec: TaggedSpec, type: ts.Type, path: string, name: string) => {
    const tagPath = path ? `${path}.${spec.tag}` : spec.tag;
    const members = new Map<string, ts.Type[]>();
    for (const member of type.isUnion() ? type.types : [type]) {
      const tag = member.getProperty(spec.tag);
      const tagType = tag && checker.getNonNullableType(checker.getTypeOfSymbol(tag));
      const words = (tagType?.isUnion() ? tagType.types : tagType ? [tagType] : []).filter(
        (t): t is ts.StringLiteralType => t.isStringLiteral(),
      );
      if (words.length === 0) out.push(`${at(tagPath)} is no word in a member of the page's type (${name})`);
      for (const word of words) members.set(word.value, [...(members.get(word.value) ?? []), member]);
    }
    for (const [word, alternative] of Object.entries(spec.alternatives)) {
      const matching = members.get(word);
      if (!matching) {
        out.push(`${at(tagPath)} "${word}" is written by the back end (${name}) but missing from the page's type`);
      }
      for (const member of matching ?? []) fields(alternative, member, path, `${name}::${word}`, spec.tag);
    }
    for (const word of members.keys()) {
      if (!Object.hasOwn(spec.alternatives, word)) {
        out.push(`${at(tagPath)} "${word}" is in the page's type but the back end (${name}) never writes it`);
      }
    }
  };

  walk(shape, type, "");
  return out;
}
