// Lint for the page: the TypeScript and React-hooks rules, and the import boundaries between
// the folders of src/ (see LAYERS and boundaryOf below).
import path from "node:path";
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const SRC = path.join(import.meta.dirname, "src");

// The layers of src/, lowest first: a file imports only its own folder and the layers below
// it. Stylesheets are the ground: any layer may import a .css file. The pages (app/, the token
// page in tokens/, tray-menu/) share a rank, so none imports another; main.tsx starts the page.
const LAYERS = [
  ["i18n"],
  ["utils"],
  ["host"],
  ["api"],
  ["stores"],
  ["components"],
  ["actions"],
  ["features"],
  ["app", "tokens", "tray-menu"],
  ["main.tsx"],
];
const RANK = new Map(LAYERS.flatMap((names, rank) => names.map((name) => [name, rank])));
const ORDER = LAYERS.map((names) => names.join("|")).join(" < ");
// The only files besides api/ that reach the host bridge: the entry points that plug it in, and
// the fake back end of the tests.
const HOST_USERS = new Set(["api", "host", "test", "main.tsx", "tray-menu/main.ts"]);

/** Where `file` sits: its top folder under src/ (or its name), its feature for one, and whether
 * it is a stylesheet. */
function placeOf(file) {
  const parts = path.relative(SRC, file).split(path.sep);
  if (parts[0] === "..") return null;
  const entry = parts[0] === "tray-menu" && parts[1] === "main.ts" ? "tray-menu/main.ts" : parts[0];
  return { top: parts[0], entry, feature: parts[0] === "features" ? parts[1] : null, sheet: file.endsWith(".css") };
}

/** Why importing `target` from `from` crosses a boundary, or null when it does not. Tests and
 * test/ may put any pieces together, but reach the back end through the fake host like the page
 * does; only they import test/. */
function boundaryOf(from, target, isTest) {
  if (target.top === "host" && !HOST_USERS.has(from.entry)) return "only api/ talks to host/; use the api/ functions";
  if (isTest || from.top === "test") return null;
  if (target.top === "test") return "test/ serves the tests only";
  if (target.sheet) return null;
  if (!RANK.has(target.top)) return `src/${target.top} has no place in the layer order of eslint.config.js`;
  if (target.top === from.top) {
    if (target.feature === from.feature) return null;
    return "a feature imports no other feature; move the shared piece to components/, actions/, stores/ or utils/";
  }
  if (RANK.get(target.top) < RANK.get(from.top)) return null;
  const where = RANK.get(target.top) === RANK.get(from.top) ? "beside" : "below";
  return `${from.top}/ sits ${where} ${target.top}/: a folder imports only the layers below it (${ORDER})`;
}

const boundaries = {
  meta: {
    type: "problem",
    schema: [],
    messages: {
      crossed: "{{reason}} (importing {{spec}})",
      unplaced: "src/{{top}} has no place in the layer order of eslint.config.js",
    },
  },
  create(context) {
    const file = context.filename;
    const from = placeOf(file);
    if (!from) return {};
    const isTest = /\.test\.tsx?$/.test(file);
    if (!isTest && from.top !== "test" && !RANK.has(from.top)) {
      return { Program: (node) => context.report({ node, messageId: "unplaced", data: { top: from.top } }) };
    }
    const check = (node) => {
      const spec = node.source?.value;
      if (typeof spec !== "string" || !spec.startsWith(".")) return;
      const target = placeOf(path.resolve(path.dirname(file), spec));
      const reason = target && boundaryOf(from, target, isTest);
      if (reason) context.report({ node: node.source, messageId: "crossed", data: { reason, spec } });
    };
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks, corvane: { rules: { boundaries } } },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "corvane/boundaries": "error",
    },
  },
  {
    rules: {
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  {
    files: ["e2e/**/*.mjs", "vite.config.ts", "eslint.config.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
