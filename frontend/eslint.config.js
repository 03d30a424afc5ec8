// Lint for the page: the TypeScript and React-hooks rules, and the import boundaries between
// the folders of src/ (see boundaryOf below).
import path from "node:path";
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const SRC = path.join(import.meta.dirname, "src");

// What a feature may import besides its own folder.
const FEATURE_MAY_IMPORT = new Set(["api", "stores", "components", "i18n", "utils", "actions"]);
// The only files besides api/ that reach the host bridge: the entry points that plug it in, and
// the fake back end of the tests.
const HOST_USERS = new Set(["api", "host", "test", "main.tsx", "tray-menu/main.ts"]);

/** Where `file` sits: its top folder under src/ (or its name), and its feature for one. */
function placeOf(file) {
  const parts = path.relative(SRC, file).split(path.sep);
  if (parts[0] === "..") return null;
  const top = parts[0] === "tray-menu" && parts[1] === "main.ts" ? "tray-menu/main.ts" : parts[0];
  return { top, feature: parts[0] === "features" ? parts[1] : null };
}

/** Why importing `target` from `from` crosses a boundary, or null when it does not. Tests may
 * put any pieces together, but reach the back end through the fake host like the page does. */
function boundaryOf(from, target, isTest) {
  if (target.top === "host" && !HOST_USERS.has(from.top)) return "only api/ talks to host/; use the api/ functions";
  if (isTest) return null;
  if (target.top === "app" && from.top !== "app" && from.top !== "main.tsx") return "app/ is composition only; nothing imports it";
  if (from.feature === null) return null;
  if (target.feature === from.feature || FEATURE_MAY_IMPORT.has(target.top)) return null;
  return `a feature imports api/, stores/, components/, i18n/, utils/, actions/ and its own folder only`;
}

const boundaries = {
  meta: { type: "problem", schema: [], messages: { crossed: "{{reason}} (importing {{spec}})" } },
  create(context) {
    const file = context.filename;
    const from = placeOf(file);
    if (!from) return {};
    const isTest = /\.test\.tsx?$/.test(file);
    const check = (node) => {
      const spec = node.source?.value;
      if (typeof spec !== "string" || !spec.startsWith(".")) return;
      const target = placeOf(path.resolve(path.dirname(file), spec));
      const reason = target && boundaryOf(from, target, isTest);
      if (reason) context.report({ node: node.source, messageId: "crossed", data: { reason, spec } });
    };
    return { ImportDeclaration: check, ExportNamedDeclaration: check, ExportAllDeclaration: check, ImportExpression: check };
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
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true }],
    },
  },
  {
    files: ["e2e/**/*.mjs", "vite.config.ts", "eslint.config.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
